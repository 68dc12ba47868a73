#include "pipeline/DiskImage.h"

#include "deployment/Deployment.h"
#include "pipeline/SystemProgram.h"
#include "platform/files/FileDigest.h"
#include "platform/files/FileOperations.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace AppInstall {

std::optional<QString> sha256(const QUrl &file)
{
    const std::optional<QByteArray> digest = FileDigest::sha256(file.toLocalFile());
    if (!digest)
        return std::nullopt;
    return QString::fromLatin1(digest->toHex());
}

QUrl mount(const QUrl &image)
{
    const QString folder = FileOperations::temporaryPath(QStringLiteral("Ombrel-mount-"));
    // The file system's own error, so that its cause is kept.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), made);
    if (made)
        throw std::system_error(made, folder.toStdString());
    const bool attached = run(QString::fromUtf8(Deployment::hdiutilProgram),
                              {QStringLiteral("attach"), image.toLocalFile(), QStringLiteral("-nobrowse"),
                               QStringLiteral("-readonly"), QStringLiteral("-noautoopen"),
                               QStringLiteral("-mountpoint"), folder});
    if (!attached) {
        FileOperations::remove(folder);
        throw Failure::mount;
    }
    return QUrl::fromLocalFile(folder);
}

void detach(const QUrl &mountPoint)
{
    run(QString::fromUtf8(Deployment::hdiutilProgram),
        {QStringLiteral("detach"), mountPoint.toLocalFile(), QStringLiteral("-quiet"), QStringLiteral("-force")});
    FileOperations::remove(mountPoint.toLocalFile());
}

} // namespace AppInstall

namespace Placement {

void checkDigest(const QUrl &image, const InstallerRelease &release)
{
    if (!release.sha256)
        throw AppInstall::Failure::unverified;
    const auto digest = AppInstall::sha256(image);
    if (!digest || *digest != release.sha256->toLower())
        throw AppInstall::Failure::unverified;
}

} // namespace Placement
