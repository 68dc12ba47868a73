#pragma once
// Walking a bundle for its signature: every item below its root in a fixed
// order, without following links, and the digest of a sealed file. Both the
// check and the signer walk a bundle the same way.

#include "platform/signing/SigningError.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

namespace BundleWalk {

namespace fs = std::filesystem;

// Sealed files are digested on this many threads.
inline constexpr std::size_t hashingThreads = 4;

inline const QString signatureFolder = QStringLiteral("Contents/_CodeSignature");
inline const QString resourcesName = QStringLiteral("CodeResources");
inline const QString signatureName = QStringLiteral("CodeSignature");

// Folders nested deeper than this are refused.
inline constexpr int maximumFolderDepth = 256;

// One item of the bundle as the walk finds it.
struct Item {
    enum Kind { file, symlink, folder, other } kind;
    QString relative;
    fs::path absolute;
};

// Every item below a bundle's root in walk order, and why the walk stopped
// early, if it did.
struct Listing {
    std::vector<Item> items;
    std::optional<SigningError> stopped;
};

// Lists every item below root, depth first in name order, never following
// links and never entering the bundle's own signature folder.
Listing list(const fs::path &root);

// A folder inside Contents with a bundle's extension.
bool isNestedBundle(const Item &item);

// Where the link points, as written; none when it cannot be read.
std::optional<QString> linkTarget(const fs::path &path);

// The file's SHA-256, read without following a final link; none when it is
// not a regular file or cannot be read, or stop is requested first.
std::optional<QByteArray> digestOfFile(const fs::path &path, const std::stop_token &stop = {});

// A bundle's root as the walk takes it.
fs::path toPath(const QString &path);

} // namespace BundleWalk
