/*
 * Seals a bundle by recording the digest of each file and the target of each link, signs the
 * serialized record and stores both in the bundle's signature folder. sign() first clears away an
 * old signature, then, with deep, calls itself for the nested bundles and lists the tree anew, and
 * only then computes digests. That order matters, because signing an inner bundle changes files
 * the outer record covers. Failures in these steps are thrown as SigningError.
 */
#include "platform/signer/CodeSigner.h"

#include "platform/plist/PropertyList.h"
#include "platform/signing/BundleWalk.h"
#include "platform/signing/CodeResources.h"
#include "platform/signing/CodeSignature.h"
#include "runtime/Parallel.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <vector>

namespace CodeSigner {
namespace {

using namespace BundleWalk;

// Falls back to the folder's name without its last extension, so "My.Tool.app" gives "My.Tool",
// when Info.plist cannot be read or its identifier is missing, empty or not a string.
QString identifierOf(const QString &bundle)
{
    const auto info = PropertyList::readDictionaryFile(bundle + QStringLiteral("/Contents/Info.plist"));
    if (info) {
        const QVariant identifier = info->value(QStringLiteral("CFBundleIdentifier"));
        if (identifier.typeId() == QMetaType::QString && !identifier.toString().isEmpty())
            return identifier.toString();
    }
    return QFileInfo(bundle).completeBaseName();
}

// QSaveFile puts the new content in place only at commit(), so a failed write leaves an earlier
// file untouched.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

void sign(const QString &bundlePath, const SigningIdentity &identity, bool force, bool deep)
{
    const auto code = CodeSignature::StaticCode::at(bundlePath);
    if (!code)
        throw SigningError(SigningError::noSuchCode, QStringLiteral("%1: No such file or directory").arg(bundlePath));
    const QString bundle = code->path();
    const fs::path root = toPath(bundle);
    std::error_code ec;
    // Asks about the entry itself without following it, so a dangling link under this name also
    // counts as a signature.
    if (fs::exists(fs::symlink_status(root / signatureFolder.toStdString(), ec))) {
        if (!force)
            throw SigningError(SigningError::cannotSign, QStringLiteral("%1: is already signed").arg(bundle));
        fs::remove_all(root / signatureFolder.toStdString(), ec);
        if (ec)
            throw SigningError(SigningError::cannotSign, QStringLiteral("%1: cannot remove the old signature").arg(bundle));
    }

    Listing listing = list(root);
    if (listing.stopped)
        throw SigningError(SigningError::cannotSign, listing.stopped->reason());

    // Inner bundles first, so that the outer seal covers their signatures;
    // signing them changes what lies in them, so the bundle is listed again.
    if (deep) {
        QStringList nested;
        for (const Item &item : listing.items)
            if (isNestedBundle(item))
                nested.append(item.relative);
        // More slashes means deeper: "Contents/Frameworks/A.framework/Contents/XPC/B.xpc" has five
        // and is signed before "Contents/Frameworks/A.framework" with two, whose seal must cover
        // the finished inner signature.
        std::stable_sort(nested.begin(), nested.end(),
                         [](const QString &a, const QString &b) { return a.count(u'/') > b.count(u'/'); });
        // Deep is false because the listing already names nested bundles at every level. Force is
        // true whatever the caller passed, so signatures inside are replaced.
        for (const QString &relative : std::as_const(nested))
            sign(bundle + u'/' + relative, identity, true, false);
        if (!nested.isEmpty()) {
            listing = list(root);
            if (listing.stopped)
                throw SigningError(SigningError::cannotSign, listing.stopped->reason());
        }
    }

    CodeResources resources;
    resources.identifier = identifierOf(bundle);
    // Holds positions in listing.items, so the listing must not change until the digests have been
    // stored.
    std::vector<std::size_t> files;
    for (std::size_t i = 0; i < listing.items.size(); ++i) {
        const Item &item = listing.items[i];
        switch (item.kind) {
        case Item::folder:
            break;
        case Item::file:
            files.push_back(i);
            break;
        case Item::symlink: {
            const auto target = linkTarget(item.absolute);
            if (!target)
                throw SigningError(SigningError::cannotSign, QStringLiteral("cannot read the link %1").arg(item.relative));
            resources.symlinks.insert(item.relative, *target);
            break;
        }
        case Item::other:
            throw SigningError(SigningError::cannotSign,
                               QStringLiteral("unsupported file type in bundle: %1").arg(item.relative));
        }
    }
    // One slot for each file, allocated beforehand, lets the threads write without a lock. An
    // empty slot afterwards marks a file without a digest, and the loop below throws for it on the
    // calling thread.
    std::vector<std::optional<QByteArray>> digests(files.size());
    Parallel::forEachIndex(files.size(), hashingThreads, [&](std::size_t i) {
        digests[i] = digestOfFile(listing.items[files[i]].absolute);
        return digests[i].has_value();
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString &relative = listing.items[files[i]].relative;
        if (!digests[i])
            throw SigningError(SigningError::cannotSign, QStringLiteral("cannot read %1").arg(relative));
        resources.files.insert(relative, *digests[i]);
    }

    // Serialized once: the signature holds for exactly these bytes, so the same array is signed
    // and written.
    const QByteArray resourceBytes = resources.serialize();
    const QByteArray signature = identity.sign(resourceBytes);
    if (signature.isEmpty())
        throw SigningError(SigningError::cannotSign, QStringLiteral("%1: signing failed").arg(bundle));
    const QString folder = bundle + u'/' + signatureFolder;
    if (!QDir().mkpath(folder) || !writeFile(folder + u'/' + resourcesName, resourceBytes)
        || !writeFile(folder + u'/' + signatureName, signature))
        throw SigningError(SigningError::cannotSign, QStringLiteral("%1: cannot write the signature").arg(bundle));
}

} // namespace CodeSigner
