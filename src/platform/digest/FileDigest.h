#pragma once
// The SHA-256 digest of a file's bytes (OpenSSL's hardware-accelerated one).

#include <QByteArray>
#include <QString>

#include <optional>

namespace FileDigest {

// Reads the open descriptor to its end. None when a read fails.
std::optional<QByteArray> sha256(int descriptor);

// The digest of the file at the path; none when it cannot be opened or read.
std::optional<QByteArray> sha256(const QString &path);

} // namespace FileDigest
