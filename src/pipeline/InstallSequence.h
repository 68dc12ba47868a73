#pragma once
// From a downloaded disk image to a vetted copy of the application at
// "Ombrel.app" in the Applications folder.

#include "pipeline/AdminPlacement.h"
#include "pipeline/CopyApp.h"
#include "values/InstallerRelease.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <stop_token>

namespace Placement {

// The Applications folder of the deployment, made once.
const QUrl &applications();

// Checks the image's digest, mounts it, finds and vets the application in it,
// copies it out with progress, asks running copies at the target to quit and
// puts the copy in place: by a swap when the user may write there, else
// through the administrator script with the given programs (the only branch
// that calls answered).
// Progress runs 0.15, 0.25, 0.35, 0.35–0.85, 0.9, 1.0. Whatever the outcome,
// no mount point, staging folder, incoming copy or backup remains; the image
// itself is never touched. Await it on the GUI thread: every blocking step
// runs on a background thread, progress and answered on the GUI thread.
// When stop is requested, the install gives up at its next step, or at once
// when the step runs a program (the program is told to stop and reaped):
// what it made is removed and CancellationError thrown, and the installed
// copy stays as it was. Every step ends promptly on a stop: the digest, the
// search in the image, the signature checks and the copy. Only the swap
// itself, once begun, goes on to its end. The old copy it swaps out is
// removed last, after the detach; a stop then cuts that removal short and
// leaves the rest under its hidden name for a later start to remove, and the
// install, being done, does not fail. programs are the system programs it
// runs.
QCoro::Task<> install(QUrl image, InstallerRelease release, QUrl applications, AdminPrograms administrator,
                      Verify verify, Progress progress, Answered answered, std::stop_token stop = {},
                      AppInstall::Programs programs = AppInstall::Programs::deployment());

// The target's folder is not writable by the user, or the existing target is
// not. File-system queries only.
bool needsAdministrator(const QUrl &target);

// Asks every running copy of the application whose bundle, links resolved, is
// the target to quit (SIGTERM, never a forced kill), then waits until they
// are gone, at most 50 pauses of the given length. Those still running then
// are left alone. Runs on the GUI thread; never fails.
QCoro::Task<> quitRunningCopies(QUrl target, std::stop_token stop = {},
                                std::chrono::milliseconds pause = std::chrono::milliseconds(200));

} // namespace Placement

namespace AppInstall {

// Puts incoming at destination. The old copy is exchanged with the new one in
// a single step where the file system allows it, so the destination never
// goes missing; otherwise it is moved aside to ".Ombrel-outgoing-<UUID>.app"
// and moved back when the new one cannot be moved in. On failure the incoming
// bundle is removed and Failure::replace thrown; the old copy stays. On
// success the destination's folder is flushed to disk (the copy tool has
// flushed the new copy itself). Returns where the old copy now lies, beside
// the destination under a hidden name, for the caller to remove; empty when
// there was none, or when the folder could not be flushed (the old copy then
// stays for a later start to remove). Blocking.
[[nodiscard]] QString swap(const QUrl &destination, const QUrl &incoming);

// swap, then the old copy removed. Blocking.
void replace(const QUrl &destination, const QUrl &incoming);

} // namespace AppInstall
