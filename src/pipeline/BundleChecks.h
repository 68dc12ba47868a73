#pragma once
// Proofs that a bundle is the maker's current application: finding it in the
// mounted image, its version against the release's minimum, its code
// signature against the maker's requirement, and whether such a copy is
// already installed.
//
// Every operation blocks its thread (disk reads, child processes), so callers
// run them off the GUI thread; they share no state apart from the
// requirement text, which is built once, thread-safely.

#include "pipeline/SystemProgram.h"
#include "values/Failure.h"
#include "values/InstallerRelease.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

namespace AppInstall {

// The bundle's "CFBundleShortVersionString" from Contents/Info.plist (XML
// or binary), when present and a text.
std::optional<QString> bundleVersion(const QUrl &bundle);

// Negative, zero or positive as a is lower than, equal to or higher than b,
// over the first three numeric parts. The difference saturates rather than
// overflows, so the sign always tells the order.
qint64 compareVersions(const QString &a, const QString &b);

// True when item is not itself a symbolic link and, links resolved, lies
// strictly below folder.
bool isInside(const QUrl &item, const QUrl &folder);

// The bundle's signature is valid (strict, nested code included), satisfies
// requirement(), and the system's execution assessment accepts it. When stop
// is requested first, the assessment is told to stop and reaped, and
// CancellationError thrown.
bool isSigned(const QUrl &bundle, const std::stop_token &stop = {});
// The same check against the trust anchors (and revocation lists) in a PEM
// file, with the given assessment program.
bool isSignedWith(const QUrl &bundle, const QString &anchors, const std::stop_token &stop = {},
                  const QString &spctl = Programs::deployment().spctl);
// isSigned with the given assessment program, as an install's verify.
std::function<bool(const QUrl &, const std::stop_token &)> signatureCheck(QString spctl);

// The code-signing requirement the maker's application must satisfy, built
// once from the deployment's bundle identifier and team identifier.
const QString &requirement();

// The installed application's bundle in the Applications folder.
QUrl installedApp(const QUrl &applications);

// Whether a copy at least at the wanted version, correctly signed, is in the
// Applications folder, assessed by the given program. False for anything
// missing or unreadable.
bool hasCurrentCopy(const QUrl &applications, const QString &wanted,
                    const QString &spctl = Programs::deployment().spctl);

} // namespace AppInstall

namespace Placement {

// The first top-level "*.app" of the mounted volume, checked: inside the
// volume and not a link (else notOurs), a version above 0.0.0 and not below
// the release's minimum (else older), accepted by verify (else notOurs). A
// stop ends it with CancellationError, during verify too.
QUrl findApp(const QUrl &volume, const InstallerRelease &release,
             const std::function<bool(const QUrl &, const std::stop_token &)> &verify,
             const std::stop_token &stop = {});

} // namespace Placement
