#include "pipeline/CopyApp.h"

#include "pipeline/SystemProgram.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FileOperations.h"
#include "runtime/Parallel.h"
#include "runtime/Tasks.h"
#include "values/Failure.h"
#include "values/InstallProgress.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Placement {

using namespace std::chrono_literals;

namespace {
qint64 byteSizeQuietly(const QUrl &folder);
}

QCoro::Task<> copyApp(QUrl source, QUrl destination, Verify verify, Progress progress, std::stop_token stop,
                      QString ditto)
{
    auto measuring = Tasks::background([source] { return byteSize(source); });
    const double total = double(std::max<qint64>(co_await measuring, 1));

    std::stop_source sampler;
    auto sampling = watchCopy(destination, total, progress, sampler.get_token());

    std::exception_ptr failure;
    try {
        auto copying = Tasks::background([source, destination, verify, stop, ditto] {
            Placement::ditto(source, destination, verify, stop, ditto);
        });
        co_await copying;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto removing = Tasks::background([destination] { FileOperations::remove(destination.toLocalFile()); });
        co_await removing;
        sampler.request_stop();
        std::rethrow_exception(failure);
    }
    progress(0.9);
    sampler.request_stop();
}

QCoro::Task<> watchCopy(QUrl destination, double total, Progress progress, std::stop_token stop)
{
    while (!stop.stop_requested()) {
        auto measuring = Tasks::background([destination] { return byteSizeQuietly(destination); });
        const qint64 copied = co_await measuring;
        // The copy may have finished while the walk ran; a late sample is
        // harmless (at most 0.85) but there is no need to send one.
        if (stop.stop_requested())
            co_return;
        progress(AppInstall::copyBegins + 0.5 * std::min(1.0, double(copied) / total));
        try {
            auto sleeping = Tasks::sleep(200ms, stop);
            co_await sleeping;
        } catch (const CancellationError &) {
        }
    }
}

namespace {

// Opens a folder without following a final link. Descriptors that other
// work holds for a moment are waited for, so that a busy process never makes
// the size short.
int openFolderPath(const std::string &folder)
{
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || attempt == 200)
            return fd;
        std::this_thread::sleep_for(10ms);
    }
}

// Adds the size of every regular file directly in a folder and appends its
// subfolders to `folders`; links are never followed and unreadable items
// count nothing. Holds one descriptor, closed again before it returns, so a
// walk never holds more than one per thread however wide the tree.
qint64 sizeHere(const std::string &folder, std::vector<std::string> &folders)
{
    FileDescriptor fd(openFolderPath(folder));
    if (!fd.isOpen())
        return 0;
    DIR *listing = fdopendir(fd.get());
    if (!listing)
        return 0;
    fd.release(); // the listing owns it now
    qint64 sum = 0;
    while (const struct dirent *entry = readdir(listing)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        unsigned char type = entry->d_type;
        struct stat info {};
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (fstatat(dirfd(listing), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG)
            sum += info.st_size;
        else if (type == DT_DIR)
            folders.push_back(folder + '/' + name);
    }
    closedir(listing);
    return sum;
}

qint64 sizeBelow(const std::string &folder)
{
    qint64 sum = 0;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        sum += sizeHere(next, pending);
    }
    return sum;
}

} // namespace

namespace {

std::string folderPath(const QUrl &folder)
{
    return QFile::encodeName(folder.toLocalFile()).toStdString();
}

bool isFolder(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The sampler's walk: one thread, so as not to compete with the copy.
qint64 byteSizeQuietly(const QUrl &folder)
{
    const std::string root = folderPath(folder);
    return isFolder(root) ? sizeBelow(root) : 0;
}

} // namespace

qint64 byteSize(const QUrl &folder)
{
    const std::string root = folderPath(folder);
    if (!isFolder(root))
        return 0;
    // Every file costs a system call and the first walk runs before the copy
    // can start, so once a level holds enough folders, a few threads share
    // the walk below it.
    qint64 sum = 0;
    std::vector<std::string> folders{root};
    for (int level = 0; level < 6 && !folders.empty() && folders.size() < 16; ++level) {
        std::vector<std::string> below;
        for (const std::string &each : folders)
            sum += sizeHere(each, below);
        folders = std::move(below);
    }
    std::atomic<qint64> below = 0;
    Parallel::forEachIndex(folders.size(), 4, [&](size_t i) { below += sizeBelow(folders[i]); });
    return sum + below;
}

void ditto(const QUrl &source, const QUrl &destination, const Verify &verify, std::stop_token stop,
           const QString &program)
{
    if (!AppInstall::run(program, {QStringLiteral("--noqtn"), source.toLocalFile(), destination.toLocalFile()},
                         stop))
        throw AppInstall::Error(AppInstall::Failure::replace);
    Tasks::checkCancellation(stop);
    const bool genuine = verify(destination, stop);
    Tasks::checkCancellation(stop);
    if (!genuine)
        throw AppInstall::Error(AppInstall::Failure::notOurs);
}

} // namespace Placement
