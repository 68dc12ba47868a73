#pragma once
// The SHA-256 digest of a file's bytes (OpenSSL's hardware-accelerated one).

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

namespace FileDigest {

// Reads the open descriptor to its end. None when a read fails, or when
// stop is requested before the end (looked at between two reads).
std::optional<QByteArray> sha256(int descriptor, const std::stop_token &stop = {});

// The digest of the file at the path; none when it cannot be opened or read.
std::optional<QByteArray> sha256(const QString &path);

} // namespace FileDigest
