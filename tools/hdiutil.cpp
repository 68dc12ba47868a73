// hdiutil: disk images as ISO 9660 files with Rock Ridge names, modes and
// links.
//
//   hdiutil create -srcfolder DIR -volname NAME IMAGE
//   hdiutil attach IMAGE -nobrowse -readonly -noautoopen -mountpoint DIR
//   hdiutil detach DIR [-quiet] [-force]
//
// attach extracts the volume into DIR (created when missing, else it must be
// an empty folder) and makes the tree read-only; the switches may come in
// any order. Entries with an absolute path, a "..", a path through a link,
// a device or FIFO, or a hard link are refused; a damaged or foreign file
// fails the attach and leaves DIR as it was. detach empties only a folder
// that attach filled. Anything else prints a usage line and exits 2.

#include "CommandLine.h"
#include "runtime/Parallel.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int usage()
{
    std::fputs("usage: hdiutil create -srcfolder DIR -volname NAME IMAGE\n"
               "       hdiutil attach IMAGE -nobrowse -readonly -noautoopen -mountpoint DIR\n"
               "       hdiutil detach DIR [-quiet] [-force]\n",
               stderr);
    return 2;
}

int fail(const QString &text)
{
    std::fprintf(stderr, "hdiutil: %s\n", qPrintable(text));
    return 1;
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive *)>;
using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry *)>;

QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

// ---- create -------------------------------------------------------------

// ISO 9660 holds eight folder levels; deeper folders are moved aside under
// Rock Ridge, and the writer of the libarchive here crashes once a folder
// lies 14 levels deep. Such a tree is refused with a message instead.
constexpr int maximumFolderDepth = 13;

bool addTree(archive *out, const fs::path &root, QString *error)
{
    std::vector<fs::path> items;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it.depth() >= maximumFolderDepth && it->is_directory(ec) && !it->is_symlink(ec)) {
            *error = QStringLiteral("the source folder is too deep for a disk image (folders deeper than %1 levels): %2")
                         .arg(maximumFolderDepth)
                         .arg(QString::fromStdString(it->path().lexically_relative(root).generic_string()));
            return false;
        }
        items.push_back(it->path());
    }
    if (ec) {
        *error = QStringLiteral("cannot read %1").arg(QString::fromStdString(root.string()));
        return false;
    }
    std::sort(items.begin(), items.end());
    std::vector<char> buffer(1024 * 1024);
    for (const fs::path &path : items) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            *error = QStringLiteral("cannot read %1").arg(QString::fromStdString(path.string()));
            return false;
        }
        EntryPtr entry(archive_entry_new(), archive_entry_free);
        const std::string relative = path.lexically_relative(root).generic_string();
        archive_entry_set_pathname(entry.get(), relative.c_str());
        archive_entry_set_perm(entry.get(), info.st_mode & 07777);
        archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        int fd = -1;
        if (S_ISDIR(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (S_ISLNK(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            std::error_code linkError;
            const fs::path target = fs::read_symlink(path, linkError);
            if (linkError) {
                *error = QStringLiteral("cannot read the link %1").arg(QString::fromStdString(relative));
                return false;
            }
            archive_entry_set_symlink(entry.get(), target.c_str());
        } else if (S_ISREG(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), info.st_size);
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) {
                *error = QStringLiteral("cannot read %1").arg(QString::fromStdString(relative));
                return false;
            }
        } else {
            *error = QStringLiteral("unsupported file type: %1").arg(QString::fromStdString(relative));
            return false;
        }
        const bool headerWritten = archive_write_header(out, entry.get()) == ARCHIVE_OK;
        bool dataWritten = headerWritten;
        if (fd >= 0) {
            for (ssize_t n; dataWritten && (n = ::read(fd, buffer.data(), buffer.size())) != 0;)
                dataWritten = n > 0 && archive_write_data(out, buffer.data(), static_cast<size_t>(n)) == n;
            ::close(fd);
        }
        if (!dataWritten) {
            *error = archiveError(out);
            return false;
        }
    }
    return true;
}

int create(const QString &source, const QString &volumeName, const QString &image)
{
    const fs::path root(source.toStdString());
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return fail(QStringLiteral("create failed - %1 is not a folder").arg(source));

    ArchivePtr out(archive_write_new(), archive_write_free);
    // Strict Rock Ridge keeps every item's real mode; the default would drop
    // the write bits, and copies made from the image would keep that loss.
    const QByteArray volumeId = volumeName.toUtf8();
    if (archive_write_set_format_iso9660(out.get()) != ARCHIVE_OK
        || archive_write_set_format_option(out.get(), "iso9660", "joliet", nullptr) != ARCHIVE_OK
        || archive_write_set_format_option(out.get(), "iso9660", "rockridge", "strict") != ARCHIVE_OK
        || archive_write_set_format_option(out.get(), "iso9660", "volume-id", volumeId.constData()) != ARCHIVE_OK)
        return fail(QStringLiteral("create failed - %1").arg(archiveError(out.get())));
    const QString partial = image + QStringLiteral(".partial");
    if (archive_write_open_filename(out.get(), partial.toLocal8Bit().constData()) != ARCHIVE_OK)
        return fail(QStringLiteral("create failed - %1").arg(archiveError(out.get())));
    QString error;
    const bool added = addTree(out.get(), root, &error);
    const bool closed = archive_write_close(out.get()) == ARCHIVE_OK;
    if (!added || !closed) {
        QFile::remove(partial);
        return fail(QStringLiteral("create failed - %1").arg(added ? archiveError(out.get()) : error));
    }
    QFile::remove(image);
    if (!QFile::rename(partial, image)) {
        QFile::remove(partial);
        return fail(QStringLiteral("create failed - cannot write %1").arg(image));
    }
    std::printf("created: %s\n", qPrintable(image));
    return 0;
}

// ---- the mount table ------------------------------------------------------

// Folders that attach filled, one marker file each, so that detach never
// empties a folder it did not fill.
QString markerFor(const QString &mountPoint)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/ombrel-hdiutil-%1").arg(::getuid());
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QByteArray key = QCryptographicHash::hash(mountPoint.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + u'/' + QString::fromLatin1(key);
}

// ---- attach ---------------------------------------------------------------

// A clean relative path: no leading "/", no "." or ".." part (a leading
// "./" is dropped first). Empty for the volume's root.
std::optional<QString> cleanEntryPath(QString path)
{
    while (path.startsWith(QLatin1String("./")))
        path = path.mid(2);
    while (path.endsWith(u'/'))
        path.chop(1);
    if (path == QLatin1String(".") || path.isEmpty())
        return QString();
    if (path.startsWith(u'/'))
        return std::nullopt;
    for (const QString &part : path.split(u'/'))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    return path;
}

// Gives the owner every right on a folder (so a locked folder can be listed
// and emptied), through a path descriptor opened without following a link.
void unlockFolder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0700);
    ::close(fd);
}

// A folder met by emptyFolder and the names in it that are not folders.
struct Listed {
    fs::path path;
    std::vector<std::string> others;
};

// Unlinks the listed names through a descriptor of their folder, opened
// without following a link.
void unlinkListed(const Listed &folder)
{
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    for (const std::string &name : folder.others)
        ::unlinkat(fd, name.c_str(), 0);
    ::close(fd);
}

// Removes everything below root, never following links: each folder is made
// its owner's before it is listed. The folders' other items are unlinked on
// a few threads, a folder at a time; then the folders go, deepest first.
// Gives whether root is empty afterwards.
bool emptyFolder(const fs::path &root)
{
    std::error_code ec;
    std::vector<Listed> folders;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        Listed folder{std::move(pending.back()), {}};
        pending.pop_back();
        unlockFolder(folder.path);
        for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (fs::is_directory(it->symlink_status(kind)))
                pending.push_back(it->path());
            else
                folder.others.push_back(it->path().filename().string());
        }
        ec.clear();
        folders.push_back(std::move(folder));
    }

    constexpr std::size_t unlinkingThreads = 4;
    Parallel::forEachIndex(folders.size(), unlinkingThreads, [&](std::size_t i) { unlinkListed(folders[i]); });
    // A folder was listed after the folder holding it; the root stays.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        if (folder->path != root)
            ::rmdir(folder->path.c_str());
    // Whatever is left (an item added meanwhile) goes the slow way.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removal;
        fs::remove_all(it->path(), removal);
    }
    ec.clear();
    return fs::is_empty(root, ec) && !ec;
}

// Shared with ditto, which restores the mode and leaves the attribute out.
constexpr const char *volumeModeAttribute = "user.ombrel.volume-mode";

// A real read-only volume keeps its items' modes; here the write bits go,
// so the mode an item had is kept beside it for ditto to restore. The item
// must still be writable when the attribute is set.
void keepVolumeMode(const char *path, mode_t mode)
{
    if (mode & 0222) {
        const std::string text = std::to_string(mode & 0777);
        ::lsetxattr(path, volumeModeAttribute, text.data(), text.size(), 0);
    }
}

// The mode an item gets on the read-only volume.
mode_t readOnly(mode_t mode)
{
    return mode & 07555;
}

void makeReadOnly(const char *path)
{
    struct stat info {};
    if (::lstat(path, &info) != 0 || S_ISLNK(info.st_mode))
        return;
    keepVolumeMode(path, info.st_mode);
    ::chmod(path, readOnly(info.st_mode));
}

// The primary volume descriptor states the volume's size; a shorter file is
// a cut download, even where the cut spares every entry.
bool isWhole(const QString &image, qint64 fileSize)
{
    constexpr qint64 descriptorOffset = 16 * 2048;
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(descriptorOffset))
        return false;
    const QByteArray descriptor = file.read(2048);
    if (descriptor.size() != 2048 || descriptor[0] != 1 || descriptor.mid(1, 5) != "CD001")
        return false;
    auto little = [&](int offset, int bytes) {
        quint64 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(descriptor[offset + i]);
        return value;
    };
    const quint64 blocks = little(80, 4);
    const quint64 blockSize = little(128, 2);
    return blockSize >= 512 && blocks * blockSize <= static_cast<quint64>(fileSize);
}

bool extract(const QString &imageArgument, const fs::path &mountPoint, QString *error)
{
    const QString image = QFileInfo(imageArgument).absoluteFilePath();
    // Only a regular file; a FIFO or a device would block or mislead.
    struct stat info {};
    if (::stat(QFile::encodeName(image).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("%1: not a disk image file").arg(image);
        return false;
    }
    if (!isWhole(image, info.st_size)) {
        *error = QStringLiteral("%1: image not recognized or truncated").arg(image);
        return false;
    }
    ArchivePtr in(archive_read_new(), archive_read_free);
    archive_read_support_format_iso9660(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(image).constData(), 64 * 1024) != ARCHIVE_OK) {
        *error = QStringLiteral("%1: image not recognized").arg(image);
        return false;
    }
    // Entries are written relative to the mount point, so that the secure
    // flags can refuse every absolute path.
    if (::chdir(mountPoint.c_str()) != 0) {
        *error = QStringLiteral("cannot enter the mount point");
        return false;
    }
    ArchivePtr out(archive_write_disk_new(), archive_write_free);
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                  | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS
                                                  | ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM
                                                  | ARCHIVE_EXTRACT_TIME);
    QSet<QString> written;
    QSet<QString> links;
    // Folders made on the way to an entry without an entry of their own.
    QSet<QString> implied;
    qint64 extracted = 0;
    auto throughLink = [&](const QString &path) {
        for (qsizetype slash = path.indexOf(u'/'); slash > 0; slash = path.indexOf(u'/', slash + 1))
            if (links.contains(path.left(slash)))
                return true;
        return false;
    };
    std::vector<char> buffer(1024 * 1024);
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK) {
            *error = QStringLiteral("%1: damaged image: %2").arg(image, archiveError(in.get()));
            return false;
        }
        const char *rawPath = archive_entry_pathname(entry);
        const auto path = rawPath ? cleanEntryPath(QString::fromUtf8(rawPath)) : std::nullopt;
        if (!path) {
            *error = QStringLiteral("%1: refused entry %2").arg(image, QString::fromUtf8(rawPath ? rawPath : ""));
            return false;
        }
        if (path->isEmpty())
            continue;
        // One entry per path, and nothing below a link: an image must not
        // be able to replace what it wrote or write through a link.
        if (written.contains(*path) || throughLink(*path)) {
            *error = QStringLiteral("%1: refused entry %2").arg(image, *path);
            return false;
        }
        written.insert(*path);
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
            *error = QStringLiteral("%1: refused entry %2 of unsupported type").arg(image, *path);
            return false;
        }
        // A size beyond the image, or content shorter than the size, would
        // leave a sparse file far larger than anything the image holds.
        const qint64 declared = archive_entry_size(entry);
        if (type == AE_IFREG && (declared < 0 || declared > info.st_size)) {
            *error = QStringLiteral("%1: damaged image: %2 is larger than the image").arg(image, *path);
            return false;
        }
        if (type == AE_IFLNK)
            links.insert(*path);
        implied.remove(*path);
        for (qsizetype slash = path->lastIndexOf(u'/'); slash > 0; slash = path->lastIndexOf(u'/', slash - 1)) {
            const QString parent = path->left(slash);
            if (written.contains(parent))
                break;
            implied.insert(parent);
        }
        // Never set-user-ID or set-group-ID files out of a downloaded image.
        const mode_t mode = archive_entry_perm(entry) & 0777;
        // A folder's mode is applied when the archive closes, after its
        // content; a file's once its content is written.
        archive_entry_set_perm(entry, type == AE_IFDIR ? readOnly(mode) : mode);
        const QByteArray entryPath = path->toUtf8();
        archive_entry_set_pathname(entry, entryPath.constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            *error = QStringLiteral("%1: refused entry %2: %3").arg(image, *path, archiveError(out.get()));
            return false;
        }
        if (type == AE_IFDIR)
            keepVolumeMode(entryPath.constData(), mode);
        if (type == AE_IFREG && declared > 0) {
            qint64 entryBytes = 0;
            for (;;) {
                const la_ssize_t n = archive_read_data(in.get(), buffer.data(), buffer.size());
                if (n < 0) {
                    *error = QStringLiteral("%1: damaged image: %2").arg(image, archiveError(in.get()));
                    return false;
                }
                if (n == 0)
                    break;
                // Our images are never compressed, so their content cannot
                // outgrow the file; more means an image built to fill the disk.
                extracted += n;
                if (extracted > info.st_size) {
                    *error = QStringLiteral("%1: damaged image: content larger than the image").arg(image);
                    return false;
                }
                entryBytes += n;
                if (archive_write_data(out.get(), buffer.data(), static_cast<size_t>(n)) != n) {
                    *error = QStringLiteral("%1: cannot write %2").arg(image, *path);
                    return false;
                }
            }
            if (entryBytes != declared) {
                *error = QStringLiteral("%1: damaged image: %2 is cut short").arg(image, *path);
                return false;
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            *error = QStringLiteral("%1: cannot write %2: %3").arg(image, *path, archiveError(out.get()));
            return false;
        }
        if (type == AE_IFREG) {
            keepVolumeMode(entryPath.constData(), mode);
            ::chmod(entryPath.constData(), readOnly(mode));
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        *error = QStringLiteral("%1: %2").arg(image, archiveError(out.get()));
        return false;
    }
    // Deepest first, so that a folder loses its write bit after its content.
    QStringList folders(implied.begin(), implied.end());
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const QString &folder : std::as_const(folders))
        makeReadOnly(QFile::encodeName(folder).constData());
    makeReadOnly(".");
    return true;
}

int attach(const QString &image, const QString &mountPointArgument)
{
    const fs::path mountPoint = fs::absolute(fs::path(mountPointArgument.toStdString())).lexically_normal();
    std::error_code ec;
    bool created = false;
    const fs::file_status status = fs::symlink_status(mountPoint, ec);
    if (!fs::exists(status)) {
        if (!fs::create_directories(mountPoint, ec))
            return fail(QStringLiteral("attach failed - cannot create %1").arg(mountPointArgument));
        created = true;
    } else if (!fs::is_directory(status) || !fs::is_empty(mountPoint, ec)) {
        return fail(QStringLiteral("attach failed - %1 is not an empty folder").arg(mountPointArgument));
    }
    const QString canonical = QString::fromStdString(fs::canonical(mountPoint, ec).string());
    QString error;
    if (ec || !extract(image, mountPoint, &error)) {
        emptyFolder(mountPoint);
        if (created)
            fs::remove(mountPoint, ec);
        return fail(QStringLiteral("attach failed - %1").arg(error.isEmpty() ? mountPointArgument : error));
    }
    QSaveFile marker(markerFor(canonical));
    if (!marker.open(QIODevice::WriteOnly) || marker.write(canonical.toUtf8()) < 0 || !marker.commit()) {
        emptyFolder(mountPoint);
        if (created)
            fs::remove(mountPoint, ec);
        return fail(QStringLiteral("attach failed - cannot record the mount"));
    }
    std::printf("/dev/disk-image\t\t%s\n", qPrintable(canonical));
    return 0;
}

// ---- detach ---------------------------------------------------------------

int detach(const QString &mountPointArgument, bool quiet)
{
    std::error_code ec;
    const fs::path canonicalPath = fs::canonical(fs::path(mountPointArgument.toStdString()), ec);
    const QString canonical = QString::fromStdString(canonicalPath.string());
    const QString marker = ec ? QString() : markerFor(canonical);
    if (ec || !QFile::exists(marker))
        return fail(QStringLiteral("detach failed - %1 is not attached").arg(mountPointArgument));
    unlockFolder(canonicalPath);
    if (!emptyFolder(canonicalPath))
        return fail(QStringLiteral("detach failed - %1 could not be emptied").arg(mountPointArgument));
    QFile::remove(marker);
    if (!quiet)
        std::printf("\"%s\" ejected.\n", qPrintable(mountPointArgument));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments = CommandLine::arguments(argc, argv);
    if (arguments.isEmpty())
        return usage();
    const QString verb = arguments.takeFirst();

    // hdiutil's options are single-dash words: "-mountpoint DIR".
    auto option = [](const char *name, const char *value = nullptr) {
        return QCommandLineOption(QString::fromLatin1(name), {}, value ? QString::fromLatin1(value) : QString());
    };
    QCommandLineParser parser;
    auto read = [&](const QList<QCommandLineOption> &options) {
        return CommandLine::parse(parser, options, arguments, true) && parser.positionalArguments().size() == 1;
    };
    if (verb == QLatin1String("create")) {
        const QCommandLineOption source = option("srcfolder", "folder"), volume = option("volname", "name");
        if (!read({source, volume}) || !parser.isSet(source) || !parser.isSet(volume))
            return usage();
        return create(parser.value(source), parser.value(volume), parser.positionalArguments().first());
    }
    if (verb == QLatin1String("attach")) {
        const QCommandLineOption mountPoint = option("mountpoint", "folder");
        if (!read({option("nobrowse"), option("readonly"), option("noautoopen"), mountPoint}) || !parser.isSet(mountPoint))
            return usage();
        return attach(parser.positionalArguments().first(), parser.value(mountPoint));
    }
    if (verb == QLatin1String("detach")) {
        const QCommandLineOption quiet = option("quiet");
        if (!read({quiet, option("force")}))
            return usage();
        return detach(parser.positionalArguments().first(), parser.isSet(quiet));
    }
    return usage();
}
