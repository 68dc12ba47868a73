#pragma once
// The install's progress where its check ends and its copy begins, shared by
// the pipeline that reports it and the window that reads its checklist from it.

namespace AppInstall {

// The image's digest, the mount and the application in it are checked; the
// copy begins. Below it the check is the current step, from it the copy.
inline constexpr double copyBegins = 0.35;

} // namespace AppInstall
