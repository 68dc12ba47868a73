/*
 * Lists what lies in a bundle as files, links, folders and other items, and supplies digests, link
 * targets and the test for nested bundles. list() recurses through the folders and fills one
 * Listing shared by all levels. When a level fails, it records the reason there and returns false,
 * which ends the levels above it too.
 */
#include "platform/signing/BundleWalk.h"

#include "platform/digest/FileDigest.h"
#include "platform/files/RegularFile.h"

#include <QFileInfo>
#include <QSet>

#include <functional>

namespace BundleWalk {

namespace {

const QSet<QString> &nestedBundleExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("app"), QStringLiteral("framework"),
                                          QStringLiteral("bundle"), QStringLiteral("xpc"),
                                          QStringLiteral("appex")};
    return extensions;
}

QString fromPath(const fs::path &path)
{
    return QString::fromStdString(path.generic_string());
}

} // namespace

fs::path toPath(const QString &path)
{
    return fs::path(path.toStdString());
}

// The outcome is checked before the descriptor is used; a path that could not be opened as a
// regular file gives no digest.
std::optional<QByteArray> digestOfFile(const fs::path &path, const std::stop_token &stop)
{
    const RegularFile::Opened file = RegularFile::open(QByteArray::fromStdString(path.native()));
    if (file.outcome != RegularFile::Opened::opened)
        return std::nullopt;
    return FileDigest::sha256(file.descriptor.get(), stop);
}

Listing list(const fs::path &root)
{
    Listing listing;
    // A std::function, so that the lambda can call itself by name. The root is at depth 0, so a
    // folder at depth 257 stops the walk.
    std::function<bool(const fs::path &, const QString &, int)> walkFolder =
        [&](const fs::path &folder, const QString &prefix, int depth) -> bool {
        if (depth > maximumFolderDepth) {
            listing.stopped = SigningError(SigningError::invalid, QStringLiteral("the bundle is nested too deeply"));
            return false;
        }
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        // Either a failed opening or a failed step ends the loop with ec set, so a partly read
        // folder is reported instead of passing for a complete one.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        if (ec) {
            listing.stopped =
                SigningError(SigningError::invalid, QStringLiteral("cannot list %1").arg(fromPath(folder)));
            return false;
        }
        // A stable order keeps signing reproducible.
        std::sort(entries.begin(), entries.end(),
                  [](const auto &a, const auto &b) { return a.path().filename() < b.path().filename(); });
        for (const fs::directory_entry &entry : entries) {
            const QString name = QString::fromStdString(entry.path().filename().string());
            const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
            // Compares the whole path from the root, so the signature folder of a nested bundle is
            // still listed and becomes part of the outer seal.
            if (relative == signatureFolder)
                continue;
            // Describes the entry itself, so a link to a folder is recorded as a link and not
            // entered.
            const fs::file_status status = entry.symlink_status(ec);
            if (ec) {
                listing.stopped = SigningError(SigningError::invalid, QStringLiteral("cannot read %1").arg(relative));
                return false;
            }
            Item item{Item::other, relative, entry.path()};
            if (fs::is_symlink(status))
                item.kind = Item::symlink;
            else if (fs::is_regular_file(status))
                item.kind = Item::file;
            else if (fs::is_directory(status))
                item.kind = Item::folder;
            // Added before descending, so a folder comes ahead of its contents.
            listing.items.push_back(item);
            if (item.kind == Item::folder && !walkFolder(entry.path(), relative, depth + 1))
                return false;
        }
        return true;
    };
    // The return value is not needed: a caller learns of an early end from listing.stopped, and
    // must look there before relying on the items.
    walkFolder(root, QString(), 0);
    return listing;
}

bool isNestedBundle(const Item &item)
{
    // The suffix is what follows the last dot and is compared with case:
    // "Contents/Frameworks/A.framework" matches, "Contents/A.APP" does not.
    return item.kind == Item::folder && item.relative.startsWith(QLatin1String("Contents/"))
           && nestedBundleExtensions().contains(QFileInfo(item.relative).suffix());
}

std::optional<QString> linkTarget(const fs::path &path)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec)
        return std::nullopt;
    return QString::fromStdString(target.string());
}

} // namespace BundleWalk
