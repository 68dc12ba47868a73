/*
 * Runs an installation as a coroutine: check the digest, mount the image, find and verify the
 * bundle, put a copy in place, detach, then discard the old copy. Blocking steps go to background
 * tasks, and progress is reported between them. Where the user may write, the copy is made beside
 * the target and swapped in; otherwise it is staged in the temporary folder and placed with
 * administrator rights. Errors are held while clean-up is awaited, then rethrown. The old copy's
 * path is handed up to install, empty when there is nothing to discard.
 */
#include "pipeline/InstallSequence.h"

#include "deployment/Deployment.h"
#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "pipeline/Leftovers.h"
#include "platform/files/FileOperations.h"
#include "platform/system/RunningApplications.h"
#include "runtime/Tasks.h"
#include "values/InstallProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

QUrl appended(const QUrl &folder, const QString &component)
{
    // filePath returns an absolute component unchanged, so the component must be a relative name.
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(component));
}

QString parentPath(const QString &path)
{
    // Cleaning first drops a trailing slash; without it "/A/X.app/" would give "/A/X.app" as its
    // own parent instead of "/A".
    return QFileInfo(QDir::cleanPath(path)).path();
}

bool writable(const QString &path)
{
    // A missing path also counts as not writable, so needsAdministrator tests for existence before
    // it asks about the target itself.
    return access(QFile::encodeName(path).constData(), W_OK) == 0;
}

void makeFolder(const QUrl &folder)
{
    // An existing folder is no error; any real failure is thrown as
    // std::filesystem::filesystem_error.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder.toLocalFile()).toStdString()));
}

using namespace Placement;

// The old copy's place after the swap (empty when there was none).
QCoro::Task<QString> directBranch(QUrl source, QUrl target, QUrl applications, Verify verify, Progress progress,
                                  std::stop_token stop, QString ditto)
{
    // The copy goes into the target's own folder, so that swap can work with renames inside one
    // folder.
    const QUrl incoming = appended(applications, FileOperations::uniqueName(QStringLiteral(".Ombrel-incoming-"),
                                                                            QStringLiteral(".app")));
    auto copying = copyApp(source, incoming, verify, progress, stop, ditto);
    co_await copying;
    // Running copies are not asked to quit for an install that gives up, and
    // the swap itself is never interrupted.
    bool stopped = stop.stop_requested();
    if (!stopped) {
        auto quitting = quitRunningCopies(target, stop);
        co_await quitting;
        // Read again because quitRunningCopies returns normally even when stop arrives during its
        // wait.
        stopped = stop.stop_requested();
    }
    if (stopped) {
        // The finished copy is removed before the throw, as nobody else knows its unique name.
        auto removing = Tasks::background([incoming] { FileOperations::remove(incoming.toLocalFile()); });
        co_await removing;
        throw CancellationError();
    }
    auto swapping = Tasks::background([target, incoming] { return AppInstall::swap(target, incoming); });
    co_return co_await swapping;
}

QCoro::Task<> administratorBranch(QUrl source, QUrl target, AdminPrograms administrator, Verify verify,
                                  Progress progress, Answered answered, std::stop_token stop, QString ditto)
{
    // The applications folder may not be writable on this route, so the copy is prepared in the
    // temporary folder.
    const QUrl staging = QUrl::fromLocalFile(FileOperations::temporaryPath(QStringLiteral("Ombrel-staged-")));
    const QUrl staged = appended(staging, QStringLiteral("Ombrel.app"));
    std::exception_ptr failure;
    try {
        auto making = Tasks::background([staging] { makeFolder(staging); });
        co_await making;
        auto copying = copyApp(source, staged, verify, progress, stop, ditto);
        co_await copying;
        // Checked before running copies are asked to quit, so an install already stopped does not
        // close the user's application.
        Tasks::checkCancellation(stop);
        auto quitting = quitRunningCopies(target, stop);
        co_await quitting;
        // quitRunningCopies does not report a stop, so it is looked for here, before the
        // administrator step begins.
        Tasks::checkCancellation(stop);
        auto placing = placeAsAdministrator(staged, target, administrator, answered, stop);
        co_await placing;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept until the
        // staging folder has been removed, which happens on success too.
        failure = std::current_exception();
    }
    auto removing = Tasks::background([staging] { FileOperations::remove(staging.toLocalFile()); });
    co_await removing;
    if (failure)
        std::rethrow_exception(failure);
}

// The old copy's place after a direct swap, for the caller to remove.
QCoro::Task<QString> placeFromVolume(QUrl volume, InstallerRelease release, QUrl applications,
                                     AdminPrograms administrator, Verify verify, Progress progress,
                                     Answered answered, std::stop_token stop, QString ditto)
{
    auto finding =
        Tasks::background([volume, release, verify, stop] { return findApp(volume, release, verify, stop); });
    const QUrl source = co_await finding;
    Tasks::checkCancellation(stop);
    progress(AppInstall::copyBegins);
    const QUrl target = appended(applications, QStringLiteral("Ombrel.app"));
    // Decided before copying, because the answer settles where the copy is made.
    auto deciding = Tasks::background([target] { return needsAdministrator(target); });
    // Stays empty on the administrator route, which reports no old copy to discard.
    QString outgoing;
    if (co_await deciding) {
        auto placing = administratorBranch(source, target, administrator, verify, progress, answered, stop, ditto);
        co_await placing;
    } else {
        auto placing = directBranch(source, target, applications, verify, progress, stop, ditto);
        outgoing = co_await placing;
    }
    co_return outgoing;
}

} // namespace

namespace Placement {

const QUrl &applications()
{
    static const QUrl folder = QUrl::fromLocalFile(QString::fromUtf8(Deployment::applicationsFolder));
    return folder;
}

QCoro::Task<> install(QUrl image, InstallerRelease release, QUrl applications, AdminPrograms administrator,
                      Verify verify, Progress progress, Answered answered, std::stop_token stop,
                      AppInstall::Programs programs)
{
    Tasks::checkCancellation(stop);
    // Comes before the mount, so an image whose bytes do not match the release is never attached.
    auto checking = Tasks::background([image, release, stop] { checkDigest(image, release, stop); });
    co_await checking;
    Tasks::checkCancellation(stop);
    progress(0.15);
    const QString hdiutil = programs.hdiutil;
    auto mounting = Tasks::background([image, stop, hdiutil] { return AppInstall::mount(image, stop, hdiutil); });
    // Stands outside the try block: when mount throws it has cleaned up after itself, and there is
    // no volume to detach.
    const QUrl volume = co_await mounting;

    // From here on the volume is detached on every outcome, a progress
    // callback that throws included.
    std::exception_ptr failure;
    // Declared outside the try block so the old copy is still discarded if the final progress call
    // throws after a completed swap.
    QString outgoing;
    try {
        Tasks::checkCancellation(stop);
        progress(0.25);
        auto placing =
            placeFromVolume(volume, release, applications, administrator, verify, progress, answered, stop,
                            programs.ditto);
        outgoing = co_await placing;
        progress(1.0);
    } catch (...) {
        failure = std::current_exception();
    }
    // Given no stop token, so a cancelled install still detaches its volume.
    auto detaching = Tasks::background([volume, hdiutil] { AppInstall::detach(volume, hdiutil); });
    co_await detaching;
    // Last, so that nothing else waits behind it when a stop cuts it short.
    auto removing = Tasks::background([outgoing, stop] { Leftovers::discard(outgoing, stop); });
    co_await removing;
    if (failure)
        std::rethrow_exception(failure);
}

bool needsAdministrator(const QUrl &target)
{
    const QString path = target.toLocalFile();
    // Replacing an entry changes its parent folder, so that folder must be writable whether or not
    // the target exists.
    if (!writable(parentPath(path)))
        return true;
    if (!FileOperations::exists(path))
        return false;
    // A bundle the user cannot write to, for instance one owned by another account, takes the
    // administrator route even in a writable folder.
    return !writable(path);
}

QCoro::Task<> quitRunningCopies(QUrl target, std::stop_token stop, std::chrono::milliseconds pause)
{
    const QString resolvedTarget = FileOperations::resolvingLinks(target.toLocalFile());
    std::vector<RunningApplication> kept;
    for (RunningApplication &application :
         RunningApplication::withBundleIdentifier(QString::fromUtf8(Deployment::appBundleIdentifier))) {
        const std::optional<QString> bundle = application.bundlePath();
        // Links are resolved on both sides, so a copy started through a link still matches. Copies
        // with the same identifier at other places keep running.
        if (bundle && FileOperations::resolvingLinks(*bundle) == resolvedTarget)
            kept.push_back(std::move(application));
    }
    for (const RunningApplication &application : kept)
        application.terminate();

    // Waits for at most 50 pauses, so a pause of 200 ms would give up after about 10 s. It then
    // returns normally even if a copy is still running.
    for (int pass = 0; pass < 50; ++pass) {
        bool allGone = true;
        for (const RunningApplication &application : kept)
            if (!application.isTerminated()) {
                allGone = false;
                break;
            }
        if (allGone)
            co_return;
        // A stop is swallowed here; the callers look at the token themselves afterwards.
        try {
            auto sleeping = Tasks::sleep(pause, stop);
            co_await sleeping;
        } catch (const CancellationError &) {
        }
    }
}

} // namespace Placement

namespace AppInstall {

QString swap(const QUrl &destination, const QUrl &incoming)
{
    const QString target = QDir::cleanPath(destination.toLocalFile());
    const QString newCopy = QDir::cleanPath(incoming.toLocalFile());
    // The backup lies in the target's folder, so moving the old copy aside and back stays within
    // that folder.
    const QString backup = parentPath(target) + u'/' + Leftovers::outgoingName(parentPath(target));
    // Recorded before anything moves, since the steps below change whether the target exists.
    const bool existed = FileOperations::exists(target);

    // One atomic step where possible: a process killed half-way through a
    // two-step swap would leave no application at all.
    QString outgoing;
    if (existed && FileOperations::exchange(newCopy, target)) {
        // After the exchange the old copy sits under the incoming name, so that path is the one to
        // discard.
        outgoing = newCopy;
    } else {
        // If the old copy cannot be moved aside it is still in place, and only the incoming copy
        // is removed.
        if (existed && !FileOperations::move(target, backup)) {
            FileOperations::remove(incoming.toLocalFile());
            throw AppInstall::Error(AppInstall::Failure::replace);
        }
        if (!FileOperations::move(newCopy, target)) {
            // The old copy is put back before the error is thrown, so a failed second step does
            // not leave the target missing.
            if (existed)
                FileOperations::move(backup, target);
            FileOperations::remove(incoming.toLocalFile());
            throw AppInstall::Error(AppInstall::Failure::replace);
        }
        outgoing = existed ? backup : QString();
    }
    // The copy tool left the new copy on disk; its name at the target gets
    // there before the old copy may go, so that a power cut never leaves
    // neither. Where the folder cannot be flushed, the old copy stays for a
    // later start to remove.
    if (!FileOperations::flushFolder(parentPath(target)))
        return QString();
    return outgoing;
}

void replace(const QUrl &destination, const QUrl &incoming)
{
    // With no old copy, or after a failed flush, swap gives an empty path and discard has nothing
    // to name.
    Leftovers::discard(swap(destination, incoming));
}

} // namespace AppInstall
