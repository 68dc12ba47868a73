#include "pipeline/CopyApp.h"

#include "deployment/Deployment.h"
#include "pipeline/SystemProgram.h"
#include "platform/files/FileOperations.h"
#include "runtime/Tasks.h"
#include "values/Failure.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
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

QCoro::Task<> copyApp(QUrl source, QUrl destination, Verify verify, Progress progress)
{
    auto measuring = Tasks::background([source] { return byteSize(source); });
    const double total = double(std::max<qint64>(co_await measuring, 1));

    std::stop_source sampler;
    auto sampling = watchCopy(destination, total, progress, sampler.get_token());

    std::exception_ptr failure;
    try {
        auto copying = Tasks::background([source, destination, verify] { ditto(source, destination, verify); });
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
        progress(0.35 + 0.5 * std::min(1.0, double(copied) / total));
        try {
            auto sleeping = Tasks::sleep(200ms, stop);
            co_await sleeping;
        } catch (const CancellationError &) {
        }
    }
}

namespace {

// Calls onFile with the size of every regular file directly in an open folder
// and onFolder with every subfolder, opened; links are never followed and
// unreadable items count nothing. Takes over the descriptor.
template <typename OnFolder>
qint64 sizeHere(int folder, OnFolder &&onFolder)
{
    DIR *listing = fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return 0;
    }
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
        if (type == DT_REG) {
            sum += info.st_size;
        } else if (type == DT_DIR) {
            const int child = openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                sum += onFolder(child);
        }
    }
    closedir(listing);
    return sum;
}

qint64 sizeBelow(int folder)
{
    return sizeHere(folder, [](int child) { return sizeBelow(child); });
}

} // namespace

namespace {

int openFolder(const QUrl &folder)
{
    return ::open(QFile::encodeName(folder.toLocalFile()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The sampler's walk: one thread, so as not to compete with the copy.
qint64 byteSizeQuietly(const QUrl &folder)
{
    const int root = openFolder(folder);
    return root < 0 ? 0 : sizeBelow(root);
}

} // namespace

qint64 byteSize(const QUrl &folder)
{
    const int root = openFolder(folder);
    if (root < 0)
        return 0;
    // Every file costs a system call and the first walk runs before the copy
    // can start, so once a level holds enough folders, a few threads share
    // the walk below it.
    qint64 sum = 0;
    std::vector<int> folders{root};
    for (int level = 0; level < 6 && !folders.empty() && folders.size() < 16; ++level) {
        std::vector<int> below;
        for (int folder : folders)
            sum += sizeHere(folder, [&](int child) {
                below.push_back(child);
                return qint64(0);
            });
        folders = std::move(below);
    }
    std::atomic<size_t> next = 0;
    std::atomic<qint64> below = 0;
    auto walk = [&] {
        qint64 part = 0;
        for (size_t i; (i = next++) < folders.size();)
            part += sizeBelow(folders[i]);
        below += part;
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min<size_t>(4, folders.size()); ++i)
        helpers.emplace_back(walk);
    walk();
    for (std::thread &helper : helpers)
        helper.join();
    return sum + below;
}

void ditto(const QUrl &source, const QUrl &destination, const Verify &verify)
{
    if (!AppInstall::run(QString::fromUtf8(Deployment::dittoProgram),
                         {QStringLiteral("--noqtn"), source.toLocalFile(), destination.toLocalFile()}))
        throw AppInstall::Failure::replace;
    if (!verify(destination))
        throw AppInstall::Failure::notOurs;
}

} // namespace Placement
