#pragma once
// Proofs that what came from the network is the maker's current application,
// and the primitives they stand on: running a system program, the image's
// digest, mounting and detaching the image, finding and vetting the bundle in
// the mounted volume, reading and comparing versions, quiet removal.
//
// Every operation blocks its thread (disk reads, child processes), so callers
// run them off the GUI thread; they share no state apart from the
// requirement text, which is built once, thread-safely.

#include "core/InstallerRelease.h"
#include "pipeline/Failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace AppInstall {

// Runs the program directly (no shell), arguments passed as they are, its
// output and error output thrown away; waits for it without a time-out.
// True exactly when it started and exited with status 0.
bool run(const QString &program, const QStringList &arguments);

// SHA-256 of the file as 64 lower-case hexadecimal digits, read in 4 MiB
// chunks. None when the file cannot be opened; a read that fails part-way
// ends the input there.
std::optional<QString> sha256(const QUrl &file);

// Each byte of the digest as two lower-case hexadecimal digits, in order.
QStringList hex(const QByteArray &digest);

// Creates "Ombrel-mount-<UUID>" in the temporary folder and attaches the
// image there, read-only. Throws Failure::mount (after removing the folder)
// when the attach fails; throws std::system_error when the folder cannot be
// created.
QUrl mount(const QUrl &image);

// Detaches the volume and removes the mount folder; never fails.
void detach(const QUrl &mountPoint);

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
// requirement(), and the system's execution assessment accepts it.
bool isSigned(const QUrl &bundle);
// The same check against the trust anchors (and revocation lists) in a PEM file.
bool isSignedWith(const QUrl &bundle, const QString &anchors);

// The code-signing requirement the maker's application must satisfy, built
// once from the deployment's bundle identifier and team identifier.
const QString &requirement();

} // namespace AppInstall

namespace Placement {

// Throws AppInstall::Failure::unverified unless the release carries a digest
// and the image's SHA-256 equals it (lower-cased, nothing trimmed).
void checkDigest(const QUrl &image, const InstallerRelease &release);

// The first top-level "*.app" of the mounted volume, checked: inside the
// volume and not a link (else notOurs), a version above 0.0.0 and not below
// the release's minimum (else older), accepted by verify (else notOurs).
QUrl findApp(const QUrl &volume, const InstallerRelease &release,
             const std::function<bool(const QUrl &)> &verify);

// Removes a file or a whole folder tree; errors are ignored.
void remove(const QUrl &item);

} // namespace Placement
