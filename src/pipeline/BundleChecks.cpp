/*
 * Decides whether an application bundle may be installed, or whether one already installed will
 * do, from its location, version and code signature. findApp picks a bundle from a mounted volume
 * and runs the tests in that order, ending with the verify function it was handed, which
 * signatureCheck can supply. hasCurrentCopy puts the installed bundle through the same version
 * comparison and signature check, but turns every failure into false where findApp throws. The
 * signature check needs two acceptances, one from the CodeSignature code and one from a separate
 * assessment process.
 */
#include "pipeline/BundleChecks.h"

#include "deployment/Deployment.h"
#include "pipeline/SystemProgram.h"
#include "platform/files/FileOperations.h"
#include "platform/plist/PropertyList.h"
#include "platform/signing/CodeRequirement.h"
#include "platform/signing/CodeSignature.h"
#include "runtime/Tasks.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace AppInstall {
namespace {

// The flags of the validity check: every architecture, nested code, strict,
// revocation enforced.
constexpr std::uint32_t validityFlags = CodeSignature::checkAllArchitectures | CodeSignature::checkNestedCode
                                        | CodeSignature::strictValidate
                                        | CodeSignature::enforceRevocationChecks;

// A signed 64-bit decimal: optional sign, then one or more ASCII digits and
// nothing else; anything else (or out of range) counts as 0.
qint64 versionPart(const QString &piece)
{
    qsizetype start = 0;
    if (piece.startsWith(u'+') || piece.startsWith(u'-'))
        start = 1;
    if (start == piece.size())
        return 0;
    // Checked by hand because a second sign would otherwise reach toLongLong: "--5" would be read
    // as -5 and then negated to 5. Here it counts as 0, as does a piece like "0b2".
    for (qsizetype i = start; i < piece.size(); ++i)
        if (piece[i] < u'0' || piece[i] > u'9')
            return 0;
    bool ok = false;
    // toLongLong rejects a leading "+", so the sign is handled here.
    const qint64 magnitude = piece.mid(start).toLongLong(&ok);
    if (!ok) {
        // "-9223372036854775808" is in range though its magnitude is not.
        if (piece.startsWith(u'-') && piece.mid(1) == QLatin1String("9223372036854775808"))
            return std::numeric_limits<qint64>::min();
        return 0;
    }
    return piece.startsWith(u'-') ? -magnitude : magnitude;
}

QList<qint64> versionParts(const QString &version)
{
    QList<qint64> parts;
    // Empty pieces are dropped, not counted as 0, so "1..2" gives 1 and 2, the same as "1.2".
    for (const QString &piece : version.split(u'.', Qt::SkipEmptyParts))
        parts.append(versionPart(piece));
    return parts;
}

// x - y, saturated at the ends of the range so that the sign stays right.
qint64 saturatedDifference(qint64 x, qint64 y)
{
    qint64 difference = 0;
    // The builtin returns true on overflow. For the lowest qint64 minus 1 it does, and since x is
    // below y the result is the lowest value, still negative.
    if (!__builtin_sub_overflow(x, y, &difference))
        return difference;
    return x > y ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

std::optional<QString> bundleVersion(const QUrl &bundle)
{
    const auto info = PropertyList::readDictionaryFile(bundle.toLocalFile() + QStringLiteral("/Contents/Info.plist"));
    if (!info)
        return std::nullopt;
    const QVariant version = info->value(QStringLiteral("CFBundleShortVersionString"));
    // A missing key gives an invalid QVariant and is refused here too. A number is not converted
    // to text, so only a real string counts as a version.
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
    // Refused wherever it points, even to something within the folder.
    if (candidate.isSymLink())
        return false;
    // Both sides are resolved, so a folder that is itself reached through a link still matches the
    // items in it.
    const QString resolvedItem = FileOperations::resolvingLinks(item.toLocalFile());
    const QString resolvedFolder = FileOperations::resolvingLinks(folder.toLocalFile());
    // The added slash keeps a sibling out: "/Volumes/AB/X.app" does not lie in "/Volumes/A". It
    // also makes the folder itself count as not inside.
    return resolvedItem.startsWith(resolvedFolder + u'/');
}

bool isSigned(const QUrl &bundle, const std::stop_token &stop)
{
    return isSignedWith(bundle, CodeSignature::defaultAnchors(), stop);
}

bool isSignedWith(const QUrl &bundle, const QString &anchors, const std::stop_token &stop, const QString &spctl)
{
    const auto code = CodeSignature::StaticCode::at(bundle.toLocalFile());
    if (!code)
        return false;
    // A requirement text that does not parse refuses the bundle; the check never goes on without
    // one.
    const auto parsed = CodeRequirement::parse(requirement());
    if (!parsed)
        return false;
    // The system's assessment runs meanwhile in its own process; both must
    // accept. A refusal here ends it early.
    StartedProgram assessment(spctl,
                              {QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("execute"),
                               bundle.toLocalFile()},
                              stop);
    try {
        // Runs on this thread while the assessment process works, so the two waits overlap. Only a
        // SigningError becomes false; a cancellation passes through to the caller and is not taken
        // for a refusal.
        CodeSignature::checkValidity(*code, validityFlags, &*parsed, anchors, stop);
    } catch (const SigningError &) {
        return false;
    }
    return assessment.succeeded();
}

std::function<bool(const QUrl &, const std::stop_token &)> signatureCheck(QString spctl)
{
    // The closure owns its copy of the program path, so it can outlive the string it was made
    // from.
    return [spctl = std::move(spctl)](const QUrl &bundle, const std::stop_token &stop) {
        return isSignedWith(bundle, CodeSignature::defaultAnchors(), stop, spctl);
    };
}

const QString &requirement()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The two-argument arg fills both places in one pass, so a "%2" within the first value
    // would not be replaced.
    static const QString text =
        QStringLiteral("anchor apple generic and identifier \"%1\" and certificate 1[field.1.2.840.113635.100.6.2.6]"
                       " exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate"
                       " leaf[subject.OU] = \"%2\"")
            .arg(QString::fromUtf8(Deployment::appBundleIdentifier), QString::fromUtf8(Deployment::teamIdentifier));
    return text;
}

QUrl installedApp(const QUrl &applications)
{
    QString folder = applications.toLocalFile();
    // "/Applications/" and "/Applications//" both lead to the same path as "/Applications".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return QUrl::fromLocalFile(folder + QStringLiteral("/Ombrel.app"));
}

bool hasCurrentCopy(const QUrl &applications, const QString &wanted, const QString &spctl)
{
    const auto check = [&] {
        const QUrl candidate = installedApp(applications);
        const std::optional<QString> version = bundleVersion(candidate);
        if (!version)
            return false;
        // An equal version is enough: an installed "2.1.0" satisfies a wanted "2.1". The signature
        // check, which starts a process, comes last and is skipped for a copy that is too old.
        if (compareVersions(*version, wanted) < 0)
            return false;
        return isSignedWith(candidate, CodeSignature::defaultAnchors(), {}, spctl);
    };
    // The check answers and never fails: whatever goes wrong means "not installed".
    try {
        return check();
    } catch (...) {
        return false;
    }
}

} // namespace AppInstall

namespace Placement {

QUrl findApp(const QUrl &volume, const InstallerRelease &release,
             const std::function<bool(const QUrl &, const std::stop_token &)> &verify, const std::stop_token &stop)
{
    // Hidden entries and dangling links count too; a listing error leaves
    // the list empty.
    const QDir folder(volume.toLocalFile());
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    std::optional<QUrl> bundle;
    for (const QFileInfo &entry : entries) {
        // Only the first match by name is considered; if it fails a later test, no other is tried.
        // The size test skips an entry named just ".app", and the suffix must be in lower case.
        if (entry.fileName().endsWith(QLatin1String(".app")) && entry.fileName().size() > 4) {
            bundle = QUrl::fromLocalFile(entry.filePath());
            break;
        }
    }
    if (!bundle || !AppInstall::isInside(*bundle, volume))
        throw AppInstall::Error(AppInstall::Failure::notOurs);
    const QString version = AppInstall::bundleVersion(*bundle).value_or(QStringLiteral("0.0.0"));
    // A bundle without a readable version was given "0.0.0" above and so ends here as older, even
    // when the release's minimum is "0.0.0" itself.
    if (AppInstall::compareVersions(version, QStringLiteral("0.0.0")) <= 0
        || AppInstall::compareVersions(version, release.minimum) < 0)
        throw AppInstall::Error(AppInstall::Failure::older);
    Tasks::checkCancellation(stop);
    const bool genuine = verify(*bundle, stop);
    // Asked again before the answer is used, so that a verify that returned false because of the
    // stop is reported as a cancellation, not as notOurs.
    Tasks::checkCancellation(stop);
    if (!genuine)
        throw AppInstall::Error(AppInstall::Failure::notOurs);
    return *bundle;
}

} // namespace Placement
