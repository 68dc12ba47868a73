#include "pipeline/CopyApp.h"

#include "deployment/Deployment.h"
#include "pipeline/Failure.h"
#include "pipeline/ImageChecks.h"
#include "platform/Tasks.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Placement {

using namespace std::chrono_literals;

QCoro::Task<> copyApp(QUrl source, QUrl destination, Verify verify, Progress progress)
{
    // Every awaited task is named first: GCC 12 destroys some temporaries of a
    // co_await expression twice.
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
        auto removing = Tasks::background([destination] { removeCopy(destination); });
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
        auto measuring = Tasks::background([destination] { return byteSize(destination); });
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

qint64 byteSize(const QUrl &folder)
{
    qint64 sum = 0;
    QDirIterator items(folder.toLocalFile(),
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (items.hasNext()) {
        const QFileInfo item = items.nextFileInfo();
        if (item.isFile() && !item.isSymLink())
            sum += item.size();
    }
    return sum;
}

void removeCopy(const QUrl &copy)
{
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(copy.toLocalFile()).toStdString());
    std::error_code ec;
    std::vector<fs::path> folders;
    if (fs::is_directory(fs::symlink_status(root, ec)))
        folders.push_back(root);
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path());
    for (const fs::path &folder : folders) {
        // Through a descriptor opened without following links, so that a
        // link swapped in meanwhile is never changed.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
        ::close(fd);
    }
    fs::remove_all(root, ec);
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
