#include "platform/files/FileOperations.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/RunFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileOperations {

namespace {

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity &) const = default;
};

Identity identityOf(const struct stat &status)
{
    return {status.st_dev, status.st_ino};
}

// A folder entry opened as a folder without following a link. A folder that
// even its owner may not read (a copy out of a read-only volume) gets its
// owner's rights back first, through a descriptor that names the folder
// itself, so a link swapped in meanwhile is never changed.
FileDescriptor openFolder(int parent, const char *name)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor fd(::openat(parent, name, flags));
    if (fd.isOpen() || errno != EACCES)
        return fd;
    const FileDescriptor path(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!path.isOpen() || ::fstat(path.get(), &status) != 0)
        return fd;
    ::chmod(("/proc/self/fd/" + std::to_string(path.get())).c_str(), (status.st_mode & 07777) | S_IRWXU);
    return FileDescriptor(::openat(parent, name, flags));
}

// The owner may list, enter and empty the folder.
void openUp(int folder)
{
    struct stat status {};
    if (::fstat(folder, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folder, (status.st_mode & 07777) | S_IRWXU);
}

// Removes every entry it can of the open folder, depth first, with one level
// open at a time so that no depth runs out of descriptors or path length: a
// folder's parent is reached again through "..", and only when it is the very
// folder left (same device and inode). Nothing on another device than device
// is entered or removed, and links are removed as themselves. False when a
// stop or a folder moved away ended it early.
bool empty(FileDescriptor top, dev_t device, const std::stop_token &stop)
{
    struct Level {
        Identity identity;
        std::string name; // in its parent; empty for the top
    };
    struct stat status {};
    if (::fstat(top.get(), &status) != 0)
        return false;
    std::vector<Level> levels{{identityOf(status), {}}};
    // Folders that keep something (another device's, an entry that would not
    // go), not entered again.
    std::vector<Identity> kept;
    FileDescriptor current = std::move(top);
    for (;;) {
        if (stop.stop_requested())
            return false;
        openUp(current.get());
        // The first folder still to empty; every other entry goes on the way.
        std::optional<std::pair<std::string, Identity>> next;
        DIR *listing = ::fdopendir(::dup(current.get()));
        if (!listing)
            return false;
        ::rewinddir(listing);
        while (const dirent *entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat child {};
            if (::fstatat(current.get(), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0 || child.st_dev != device)
                continue;
            if (!S_ISDIR(child.st_mode)) {
                ::unlinkat(current.get(), name.c_str(), 0);
                continue;
            }
            if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) == 0)
                continue;
            if (std::find(kept.begin(), kept.end(), identityOf(child)) == kept.end()) {
                next.emplace(name, identityOf(child));
                break;
            }
        }
        ::closedir(listing);
        if (next) {
            FileDescriptor inner = openFolder(current.get(), next->first.c_str());
            struct stat opened {};
            if (inner.isOpen() && ::fstat(inner.get(), &opened) == 0 && identityOf(opened) == next->second) {
                levels.push_back({next->second, next->first});
                current = std::move(inner);
            } else {
                kept.push_back(next->second);
            }
            continue;
        }
        if (levels.size() == 1)
            return true;
        // Done here: back to the parent, where this folder goes if it is empty.
        FileDescriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const Level done = levels.back();
        levels.pop_back();
        struct stat reached {};
        if (!parent.isOpen() || ::fstat(parent.get(), &reached) != 0 || identityOf(reached) != levels.back().identity)
            return false;
        if (::unlinkat(parent.get(), done.name.c_str(), AT_REMOVEDIR) != 0)
            kept.push_back(done.identity);
        current = std::move(parent);
    }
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
    const QFileInfo item(path);
    const QByteArray name = QFile::encodeName(item.fileName());
    // Entering the folder is enough, as for a removal by path.
    const FileDescriptor folder(::open(QFile::encodeName(item.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat where {};
    struct stat status {};
    if (!folder.isOpen() || ::fstat(folder.get(), &where) != 0)
        return !exists(path);
    if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (stop.stop_requested())
        return false;
    // Another file system mounted here is not ours to empty.
    if (status.st_dev != where.st_dev)
        return false;
    // A link (or any other non-folder) is removed as itself: its target is
    // neither entered nor changed.
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder.get(), name.constData(), 0) == 0 || !exists(path);
    FileDescriptor tree = openFolder(folder.get(), name.constData());
    struct stat opened {};
    if (!tree.isOpen() || ::fstat(tree.get(), &opened) != 0 || identityOf(opened) != identityOf(status))
        return false;
    if (!empty(std::move(tree), where.st_dev, stop))
        return false;
    ::unlinkat(folder.get(), name.constData(), AT_REMOVEDIR);
    return !exists(path);
}

QString uniqueName(const QString &prefix, const QString &suffix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
}

QString temporaryPath(const QString &prefix, const QString &suffix)
{
    return temporaryFolder() + u'/' + uniqueName(prefix, suffix);
}

QString temporaryFolder()
{
    return RunFolder::in(QDir::tempPath());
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
