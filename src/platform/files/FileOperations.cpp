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

void remove(const QString &path)
{
    namespace fs = std::filesystem;
    if (path.isEmpty())
        return;
    const fs::path root(QFile::encodeName(path).toStdString());
    std::error_code ec;
    // A link (or any other non-folder) is removed as itself: its target is
    // neither entered nor changed.
    if (!fs::is_directory(fs::symlink_status(root, ec))) {
        fs::remove(root, ec);
        return;
    }
    // Top down, each folder made the owner's before it is listed, so that a
    // locked folder inside is emptied too; links inside are never followed.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        // Through a path descriptor opened without following links (and
        // without needing any right on a locked folder), so that a link
        // swapped in meanwhile is never changed.
        {
            const FileDescriptor fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.isOpen())
                continue;
            struct stat info {};
            if (::fstat(fd.get(), &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
                ::chmod(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), (info.st_mode & 07777) | S_IRWXU);
        }
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (fs::is_directory(it->symlink_status(ec)))
                pending.push_back(it->path());
        ec.clear();
    }
    fs::remove_all(root, ec);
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

} // namespace FileOperations
