/*
 * Checks a downloaded disk image and the application bundle inside it, and runs the system tools
 * that attach and detach the image. The file's hash is compared with the release's; the mounted
 * volume is then searched for a bundle, which must lie within the volume and be new enough before
 * the caller's verify function, such as the signature check here, is asked about it. Rejections
 * are thrown as Failure values, while the lower helpers answer false or an empty optional. A
 * successful mount must be paired with a detach by the caller.
 */
#include "pipeline/ImageChecks.h"

#include "pipeline/CopyApp.h"

#include "deployment/Deployment.h"
#include "platform/CodeRequirement.h"
#include "platform/CodeSignature.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <openssl/evp.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

namespace AppInstall {
namespace {

// One buffer of this size is reused for the whole file, so memory use does not grow with the
// image.
constexpr qint64 digestChunkSize = 4 * 1024 * 1024;

// The flags of the validity check: every architecture, nested code, strict,
// revocation enforced.
constexpr std::uint32_t validityFlags = CodeSignature::checkAllArchitectures | CodeSignature::checkNestedCode
                                        | CodeSignature::strictValidate
                                        | CodeSignature::enforceRevocationChecks;

// A signed 64-bit decimal: optional sign, then one or more ASCII digits and
// nothing else; anything else (or out of range) counts as 0.
qint64 versionPart(const QString &piece)
{
    // At most one sign is skipped, so "+-5" fails the digit test below and counts as 0.
    qsizetype start = 0;
    if (piece.startsWith(u'+') || piece.startsWith(u'-'))
        start = 1;
    if (start == piece.size())
        return 0;
    // Tested by hand because toLongLong would also accept surrounding white space. A piece such as
    // "5-beta" counts as 0, not 5.
    for (qsizetype i = start; i < piece.size(); ++i)
        if (piece[i] < u'0' || piece[i] > u'9')
            return 0;
    bool ok = false;
    // toLongLong rejects a leading "+", so the sign is handled here.
    const qint64 magnitude = piece.mid(start).toLongLong(&ok);
    // With the digits already checked, the conversion can fail only because the number is too
    // large.
    if (!ok) {
        // "-9223372036854775808" is in range though its magnitude is not.
        if (piece.startsWith(u'-') && piece.mid(1) == QLatin1String("9223372036854775808"))
            return std::numeric_limits<qint64>::min();
        return 0;
    }
    // The negation cannot overflow: a magnitude that converted is at most 9223372036854775807.
    return piece.startsWith(u'-') ? -magnitude : magnitude;
}

// Empty pieces are dropped and later ones move up, so "1..2" gives 1, 2. A piece that is not a
// number keeps its place as 0, so "1.x.2" gives 1, 0, 2.
QList<qint64> versionParts(const QString &version)
{
    QList<qint64> parts;
    for (const QString &piece : version.split(u'.', Qt::SkipEmptyParts))
        parts.append(versionPart(piece));
    return parts;
}

// x - y, saturated at the ends of the range so that the sign stays right.
qint64 saturatedDifference(qint64 x, qint64 y)
{
    qint64 difference = 0;
    if (!__builtin_sub_overflow(x, y, &difference))
        return difference;
    // Overflow needs operands of opposite sign, so comparing them picks the right end. The lowest
    // value minus 1 would wrap to a positive number; here it stays at the minimum.
    return x > y ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// Resolves links in the part of the path that exists and keeps the rest as
// written, as the file manager does for a path that may not exist yet.
QString resolvingSymlinks(const QString &path)
{
    // Climbs from the full path until a parent exists, collecting the missing names. If /a/link
    // points to /b and "new" is missing, /a/link/new becomes /b/new.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            // The root becomes an empty piece so that joining never doubles the slash. A path that
            // resolves to the root alone therefore gives an empty text, to which isInside adds its
            // own slash.
            rest.prepend(canonical == QLatin1String("/") ? QString() : canonical);
            return rest.join(u'/');
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        // Not even the top-level name exists, so there is no link to resolve and the cleaned
        // absolute path is the answer.
        if (slash <= 0)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        rest.prepend(existing.mid(slash + 1));
        existing = existing.left(slash);
    }
}

} // namespace

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The child reads this process's own standard input instead of a pipe that nobody would write
    // to or close.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    process.waitForFinished(-1);
    // The exit code means nothing after a crash, so a normal exit is required as well.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::optional<QString> sha256(const QUrl &file)
{
    QFile input(file.toLocalFile());
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The smart pointer frees the context on every return below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    QByteArray chunk(digestChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = input.read(chunk.data(), chunk.size());
        // End of file and a failed read both end the input.
        if (n <= 0)
            break;
        // Only the n bytes just read are hashed; the rest of the buffer is uninitialised or left
        // from an earlier read.
        EVP_DigestUpdate(context.get(), chunk.constData(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return hex(QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length))).join(QString());
}

QStringList hex(const QByteArray &digest)
{
    static const char digits[] = "0123456789abcdef";
    QStringList pieces;
    pieces.reserve(digest.size());
    for (const char byte : digest) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside the table.
        // 0xA7 gives value >> 4 = 10 and value & 0xf = 7, hence "a7".
        const auto value = static_cast<unsigned char>(byte);
        const QChar pair[2] = {QLatin1Char(digits[value >> 4]), QLatin1Char(digits[value & 0xf])};
        pieces.append(QString(pair, 2));
    }
    return pieces;
}

QUrl mount(const QUrl &image)
{
    // A fresh UUID for each call keeps simultaneous mounts from sharing a folder.
    const QString folder = QDir::tempPath() + QStringLiteral("/Ombrel-mount-")
                           + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The file system's own error, so that its cause is kept.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), made);
    if (made)
        throw std::system_error(made, folder.toStdString());
    // The volume is kept out of the Finder and no window opens for it. Paths go as separate
    // arguments, so spaces in them need no quoting.
    const bool attached = run(QString::fromUtf8(Deployment::hdiutilProgram),
                              {QStringLiteral("attach"), image.toLocalFile(), QStringLiteral("-nobrowse"),
                               QStringLiteral("-readonly"), QStringLiteral("-noautoopen"),
                               QStringLiteral("-mountpoint"), folder});
    if (!attached) {
        // The caller gets no address when this throws, so the folder must be removed here.
        Placement::remove(QUrl::fromLocalFile(folder));
        throw Failure::mount;
    }
    return QUrl::fromLocalFile(folder);
}

void detach(const QUrl &mountPoint)
{
    // The result is ignored, and -force detaches even while files on the volume are open. The
    // folder is removed afterwards because until then it is the root of the mounted volume.
    run(QString::fromUtf8(Deployment::hdiutilProgram),
        {QStringLiteral("detach"), mountPoint.toLocalFile(), QStringLiteral("-quiet"), QStringLiteral("-force")});
    Placement::remove(mountPoint);
}

std::optional<QString> bundleVersion(const QUrl &bundle)
{
    const auto info = PropertyList::readDictionaryFile(bundle.toLocalFile() + QStringLiteral("/Contents/Info.plist"));
    if (!info)
        return std::nullopt;
    const QVariant version = info->value(QStringLiteral("CFBundleShortVersionString"));
    // A number is not converted to text; findApp treats the missing version as 0.0.0 and refuses
    // the bundle.
    if (version.typeId() != QMetaType::QString)
        return std::nullopt;
    return version.toString();
}

qint64 compareVersions(const QString &a, const QString &b)
{
    const QList<qint64> first = versionParts(a);
    const QList<qint64> second = versionParts(b);
    for (qsizetype position = 0; position < 3; ++position) {
        const qint64 x = first.value(position, 0);
        const qint64 y = second.value(position, 0);
        if (x != y)
            return saturatedDifference(x, y);
    }
    return 0;
}

bool isInside(const QUrl &item, const QUrl &folder)
{
    const QFileInfo candidate(item.toLocalFile());
    if (!candidate.exists() && !candidate.isSymLink())
        return false;
    if (candidate.isSymLink())
        return false;
    // Both sides are resolved because the temporary folder may itself be reached through a link,
    // as /var is on macOS.
    const QString resolvedItem = resolvingSymlinks(item.toLocalFile());
    const QString resolvedFolder = resolvingSymlinks(folder.toLocalFile());
    // The added slash keeps /v/app2 from counting as inside /v/app, and a folder from counting as
    // inside itself.
    return resolvedItem.startsWith(resolvedFolder + u'/');
}

bool isSigned(const QUrl &bundle)
{
    return isSignedWith(bundle, CodeSignature::defaultAnchors());
}

bool isSignedWith(const QUrl &bundle, const QString &anchors)
{
    const auto code = CodeSignature::StaticCode::at(bundle.toLocalFile());
    if (!code)
        return false;
    const auto parsed = CodeRequirement::parse(requirement());
    if (!parsed)
        return false;
    // A result that tests true here is a rejection. The system's assessment below is started only
    // once this check has passed, and both must accept.
    if (CodeSignature::checkValidity(*code, validityFlags, &*parsed, anchors))
        return false;
    return run(QString::fromUtf8(Deployment::spctlProgram),
               {QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("execute"),
                bundle.toLocalFile()});
}

const QString &requirement()
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the first identifier
    // would not be replaced.
    static const QString text =
        QStringLiteral("anchor apple generic and identifier \"%1\" and certificate 1[field.1.2.840.113635.100.6.2.6]"
                       " exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate"
                       " leaf[subject.OU] = \"%2\"")
            .arg(QString::fromUtf8(Deployment::appBundleIdentifier), QString::fromUtf8(Deployment::teamIdentifier));
    return text;
}

} // namespace AppInstall

namespace Placement {

void checkDigest(const QUrl &image, const InstallerRelease &release)
{
    // A release without a digest is refused, not let through unchecked.
    if (!release.sha256)
        throw AppInstall::Failure::unverified;
    const auto digest = AppInstall::sha256(image);
    if (!digest || *digest != release.sha256->toLower())
        throw AppInstall::Failure::unverified;
}

QUrl findApp(const QUrl &volume, const InstallerRelease &release, const std::function<bool(const QUrl &)> &verify)
{
    // Hidden entries and dangling links count too; a listing error leaves
    // the list empty.
    const QDir folder(volume.toLocalFile());
    // Sorting by name makes the choice independent of the order in which the volume stores its
    // entries.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    std::optional<QUrl> bundle;
    for (const QFileInfo &entry : entries) {
        // The length test leaves out an entry named just ".app".
        if (entry.fileName().endsWith(QLatin1String(".app")) && entry.fileName().size() > 4) {
            bundle = QUrl::fromLocalFile(entry.filePath());
            break;
        }
    }
    // Only the first match is considered; when it is refused, no later bundle is tried.
    if (!bundle || !AppInstall::isInside(*bundle, volume))
        throw AppInstall::Failure::notOurs;
    const QString version = AppInstall::bundleVersion(*bundle).value_or(QStringLiteral("0.0.0"));
    // The first test is needed on its own: a minimum that parses to zeros would otherwise admit a
    // bundle without a version. A bundle at exactly the minimum passes.
    if (AppInstall::compareVersions(version, QStringLiteral("0.0.0")) <= 0
        || AppInstall::compareVersions(version, release.minimum) < 0)
        throw AppInstall::Failure::older;
    if (!verify(*bundle))
        throw AppInstall::Failure::notOurs;
    return *bundle;
}

void remove(const QUrl &item)
{
    const QString path = item.toLocalFile();
    const QFileInfo info(path);
    // isDir follows links, so the link test comes first; a link to a folder is deleted as a link
    // and its target left alone.
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        // Never through QDir's removal: where it cannot remove a link it
        // makes the link's target writable, outside the tree.
        removeCopy(item);
}

} // namespace Placement
