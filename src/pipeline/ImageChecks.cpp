#include "pipeline/ImageChecks.h"

#include "deployment/Deployment.h"

namespace AppInstall {

bool run(const QString &, const QStringList &) { return false; }
std::optional<QString> sha256(const QUrl &) { return std::nullopt; }
QStringList hex(const QByteArray &) { return {}; }
QUrl mount(const QUrl &) { throw Failure::mount; }
void detach(const QUrl &) {}
std::optional<QString> bundleVersion(const QUrl &) { return std::nullopt; }
qint64 compareVersions(const QString &, const QString &) { return 0; }
bool isInside(const QUrl &, const QUrl &) { return false; }
bool isSigned(const QUrl &) { return false; }

const QString &requirement()
{
    static const QString text = QStringLiteral(
        "anchor apple generic and identifier \"%1\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists"
        " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"%2\"")
        .arg(QLatin1String(Deployment::appBundleIdentifier), QLatin1String(Deployment::teamIdentifier));
    return text;
}

} // namespace AppInstall

namespace Placement {

void checkDigest(const QUrl &, const InstallerRelease &) { throw AppInstall::Failure::unverified; }
QUrl findApp(const QUrl &, const InstallerRelease &, const std::function<bool(const QUrl &)> &)
{
    throw AppInstall::Failure::notOurs;
}
void remove(const QUrl &) {}

} // namespace Placement
