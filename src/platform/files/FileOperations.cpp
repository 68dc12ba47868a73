#include "platform/files/FileOperations.h"

#include "platform/files/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileOperations {

namespace {

namespace fs = std::filesystem;

// Gives the owner every right on a folder that lacks one, through a path
// descriptor opened without following links (and without needing any right
// on a locked folder), so that a link swapped in meanwhile is never changed.
void unlockFolder(const fs::path &folder)
{
    const FileDescriptor fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen())
        return;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), (info.st_mode & 07777) | S_IRWXU);
}

bool isFolder(const fs::path &path)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

} // namespace

void remove(const QString &path)
{
    remove(path, std::stop_token());
}

bool remove(const QString &path, const std::stop_token &stop)
{
    if (path.isEmpty())
        return true;
    const fs::path root(QFile::encodeName(path).toStdString());
    std::error_code ec;
    if (stop.stop_requested())
        return !exists(path);
    // A link (or any other non-folder) is removed as itself: its target is
    // neither entered nor changed.
    if (!isFolder(root)) {
        fs::remove(root, ec);
        return !exists(path);
    }
    // Depth first, each folder made the owner's before it is listed, so that
    // a locked folder inside is emptied too; links inside are removed as
    // themselves, never followed. A folder is removed once it is empty.
    struct Level {
        fs::path folder;
        bool listed = false;
    };
    std::vector<Level> pending{{root}};
    while (!pending.empty()) {
        if (stop.stop_requested())
            return false;
        Level &top = pending.back();
        if (top.listed) {
            fs::remove(top.folder, ec);
            pending.pop_back();
            continue;
        }
        top.listed = true;
        const fs::path folder = top.folder;
        unlockFolder(folder);
        std::vector<fs::path> folders;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (stop.stop_requested())
                return false;
            std::error_code kind;
            if (fs::is_directory(it->symlink_status(kind)))
                folders.push_back(it->path());
            else
                fs::remove(it->path(), kind);
        }
        ec.clear();
        for (fs::path &each : folders)
            pending.push_back({std::move(each)});
    }
    return !exists(path);
}

QString uniqueName(const QString &prefix, const QString &suffix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
}

QString temporaryPath(const QString &prefix, const QString &suffix)
{
    return QDir::tempPath() + u'/' + uniqueName(prefix, suffix);
}

QString resolvingLinks(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            rest.prepend(canonical == QLatin1String("/") ? QString() : canonical);
            return rest.join(u'/');
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        rest.prepend(existing.mid(slash + 1));
        existing = existing.left(slash);
    }
}

bool exists(const QString &path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool move(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    if (renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag get a check and a plain rename.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return !exists(to) && rename(source.constData(), destination.constData()) == 0;
}

bool exchange(const QString &a, const QString &b)
{
    return renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                     RENAME_EXCHANGE) == 0;
}

bool flushFolder(const QString &folder)
{
    const FileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.isOpen() && ::fsync(fd.get()) == 0;
}

} // namespace FileOperations
