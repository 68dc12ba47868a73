/*
 * Checks a disk image's SHA-256 against the release and attaches or detaches the image through
 * hdiutil. A digest already known can be left with rememberDigest; the next sha256 call for that
 * path takes it and reads the file only if its state has changed. The remembered digests are
 * shared between threads under one lock. mount creates the folder it attaches to, and detach
 * removes it, so a successful mount needs a later detach with the URL it returned.
 */
#include "pipeline/DiskImage.h"

#include "pipeline/SystemProgram.h"
#include "platform/digest/FileDigest.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FileOperations.h"
#include "runtime/Tasks.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <tuple>

namespace AppInstall {

namespace {

// What tells one state of a file from another: which file it is, its size,
// and when its bytes and its record last changed (to the nanosecond).
using FileState = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;

// The change time is included because a program can set the modification time back after rewriting
// a file, while the change time still moves on.
FileState stateOf(const struct stat &status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

struct Remembered {
    // The file's state when the digest was handed in, not when it was computed.
    FileState state;
    // The raw digest bytes; sha256 turns them into hex.
    QByteArray sha256;
};

std::mutex rememberedLock;
QHash<QString, Remembered> remembered;

} // namespace

// The digest must belong to the bytes the file holds at this call, since the state is taken here.
// A file that is missing or not regular is passed over silently, which only means that sha256
// reads it later.
void rememberDigest(const QUrl &file, const QByteArray &sha256)
{
    struct stat status {};
    if (::stat(QFile::encodeName(file.toLocalFile()).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const std::lock_guard lock(rememberedLock);
    remembered.insert(file.toLocalFile(), {stateOf(status), sha256});
}

std::optional<QString> sha256(const QUrl &file, const std::stop_token &stop)
{
    const QString path = file.toLocalFile();
    std::optional<Remembered> taken;
    {
        // The lock covers only the lookup, so a long read does not hold up other threads. The
        // entry is removed whether or not it turns out to match, so it serves one call at most.
        const std::lock_guard lock(rememberedLock);
        if (const auto it = remembered.constFind(path); it != remembered.cend()) {
            taken = *it;
            remembered.erase(it);
        }
    }
    const FileDescriptor descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.isOpen())
        return std::nullopt;
    struct stat status {};
    std::optional<QByteArray> digest;
    // The state comes from the open descriptor, so it describes the very file that would be read,
    // even if the path is replaced meanwhile.
    if (::fstat(descriptor.get(), &status) == 0 && taken && stateOf(status) == taken->state)
        digest = taken->sha256;
    else
        digest = FileDigest::sha256(descriptor.get(), stop);
    if (!digest) {
        // A missing digest means either a stop or a failed read; the stop is thrown here, and only
        // a failure gives an empty result.
        Tasks::checkCancellation(stop);
        return std::nullopt;
    }
    return QString::fromLatin1(digest->toHex());
}

QUrl mount(const QUrl &image, std::stop_token stop, const QString &hdiutil)
{
    const QString folder = FileOperations::temporaryPath(QStringLiteral("Ombrel-mount-"));
    // The file system's own error, so that its cause is kept.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), made);
    if (made)
        throw std::system_error(made, folder.toStdString());
    bool attached = false;
    try {
        attached = run(hdiutil,
                       {QStringLiteral("attach"), image.toLocalFile(), QStringLiteral("-nobrowse"),
                        QStringLiteral("-readonly"), QStringLiteral("-noautoopen"), QStringLiteral("-mountpoint"),
                        folder},
                       std::move(stop));
    } catch (const CancellationError &) {
        // An attach stopped half-way may have attached something all the same.
        detach(QUrl::fromLocalFile(folder), hdiutil);
        // The detach above is given no stop token, so the stop already requested does not cut the
        // cleanup short.
        throw;
    }
    if (!attached) {
        FileOperations::remove(folder);
        throw AppInstall::Error(AppInstall::Failure::mount);
    }
    return QUrl::fromLocalFile(folder);
}

void detach(const QUrl &mountPoint, const QString &hdiutil)
{
    run(hdiutil,
        {QStringLiteral("detach"), mountPoint.toLocalFile(), QStringLiteral("-quiet"), QStringLiteral("-force")});
    // Comes after the detach because, while the image is attached, this path shows the image's
    // contents and not the folder made by mount.
    FileOperations::remove(mountPoint.toLocalFile());
}

} // namespace AppInstall

namespace Placement {

void checkDigest(const QUrl &image, const InstallerRelease &release, const std::stop_token &stop)
{
    // A release without a digest is refused, not let through unchecked.
    if (!release.sha256)
        throw AppInstall::Error(AppInstall::Failure::unverified);
    const auto digest = AppInstall::sha256(image, stop);
    // toHex writes lower case, so the release's text is lowered to match: "AB12" and "ab12" are
    // the same digest. An unreadable image counts as unverified too.
    if (!digest || *digest != release.sha256->toLower())
        throw AppInstall::Error(AppInstall::Failure::unverified);
}

} // namespace Placement
