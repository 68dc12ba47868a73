#pragma once
// The downloaded disk image: its digest against the release's, and mounting
// and detaching it. Every operation blocks its thread (disk reads, child
// processes), so callers run them off the GUI thread.

#include "pipeline/SystemProgram.h"
#include "values/Failure.h"
#include "values/InstallerRelease.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

namespace AppInstall {

// SHA-256 of the file as 64 lower-case hexadecimal digits. None when the
// file cannot be opened or read. The digest remembered for the file is used
// while the file is still the one it was remembered for (the same file,
// size, modification and change times); otherwise the file is read, and
// CancellationError thrown when stop is requested before the end.
std::optional<QString> sha256(const QUrl &file, const std::stop_token &stop = {});

// Remembers the SHA-256 (raw bytes) taken of the file's bytes as they were
// downloaded, for the file as it is now. From any thread.
void rememberDigest(const QUrl &file, const QByteArray &sha256);

// Creates "Ombrel-mount-<UUID>" in the temporary folder and attaches the
// image there, read-only, with the given hdiutil. Throws Failure::mount (after removing the folder)
// when the attach fails; throws std::system_error when the folder cannot be
// created. When stop is requested during the attach, the attach is told to
// stop, whatever it made is detached and removed, and CancellationError
// thrown.
QUrl mount(const QUrl &image, std::stop_token stop = {},
           const QString &hdiutil = Programs::deployment().hdiutil);

// Detaches the volume and removes the mount folder; never fails. It is the
// clean-up of a stopped install too, so it takes no stop: a detach cut short
// would leave the volume attached.
void detach(const QUrl &mountPoint, const QString &hdiutil = Programs::deployment().hdiutil);

} // namespace AppInstall

namespace Placement {

// Throws AppInstall::Failure::unverified unless the release carries a digest
// and the image's SHA-256 equals it (lower-cased, nothing trimmed).
// Throws CancellationError when stop is requested while the image is read.
void checkDigest(const QUrl &image, const InstallerRelease &release, const std::stop_token &stop = {});

} // namespace Placement
