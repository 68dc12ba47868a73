#pragma once
// What an install cut short (quit, killed, the power lost) leaves behind:
// hidden copies beside the installed application, and images, partial
// downloads, mount points and staging folders in the temporary folder.
// Finishing them is safe only where no other installer is at work
// (RunningInstaller decides). Blocking: disk work and the image tool.

#include <QString>

#include <stop_token>

namespace Leftovers {

// In the Applications folder: when "Ombrel.app" is missing, the copy the
// swap last moved aside comes back as it (only a whole one: a copy keeps its
// outgoing name from the one rename that made it until its removal starts);
// then every other hidden copy is removed. A present "Ombrel.app" is never
// replaced.
void finishApplications(const QString &folder);

// In the temporary folder: mount points are detached and removed; images,
// partial downloads and staging folders removed. Only the user's own items
// of the expected kind are touched; links are never followed.
// hdiutil is the image tool that detaches them.
void finishTemporary(const QString &folder, const QString &hdiutil);

// Removes a copy moved aside, first renaming it to a name that is never
// brought back, so that a removal cut short leaves nothing that looks whole.
// A copy that cannot be renamed stays as it is; a stop cuts the removal
// short. An empty path is nothing to remove.
void discard(const QString &copy, const std::stop_token &stop = {});

} // namespace Leftovers
