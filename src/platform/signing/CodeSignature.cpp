/*
 * Checks a bundle on disk against its seal and its signature. checkValidityAt does the work: it
 * reads the two signature files, verifies the signature over the resource list, compares the
 * bundle's items with that list, repeats itself for nested bundles when asked, and tests the
 * requirement last. Failures leave as exceptions, so a normal return means valid under the given
 * flags. assessExecution runs the same check with fixed flags and a fixed requirement.
 */
#include "platform/signing/CodeSignature.h"

#include "deployment/Deployment.h"
#include "platform/files/RegularFile.h"
#include "platform/plist/PropertyList.h"
#include "platform/signing/BundleWalk.h"
#include "platform/signing/CodeResources.h"
#include "platform/signing/SignedData.h"
#include "runtime/Parallel.h"
#include "runtime/Tasks.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace CodeSignature {
namespace {

using namespace BundleWalk;

constexpr qint64 maximumResourcesSize = 64 * 1024 * 1024;
// Equal to the limit inside SignedData::verify, so raising one alone has no effect. A file above
// it is not accepted by readSealFile, and the bundle then counts as not signed.
constexpr qint64 maximumSignatureSize = 1024 * 1024;
// The outermost bundle is level 0, so bundles down to level 16 are checked and level 17 is an
// error.
constexpr int maximumNestingDepth = 16;

// A file of the signature folder, whole, when it is a regular file of at most
// limit bytes.
std::optional<QByteArray> readSealFile(const fs::path &path, qint64 limit)
{
    RegularFile::Contents file = RegularFile::read(QByteArray::fromStdString(path.native()), limit);
    if (file.outcome != RegularFile::Contents::read)
        return std::nullopt;
    return std::move(file.bytes);
}

SigningError unsatisfiedRequirement()
{
    return SigningError(SigningError::requirementNotSatisfied,
                        QStringLiteral("the code does not satisfy the requirement"));
}

// Both values go into one arg call, which substitutes in a single pass, so a path that itself
// contains %2 is left as it is.
SigningError sealBroken(const QString &relative, const char *how)
{
    return SigningError(SigningError::invalid,
                        QStringLiteral("a sealed resource is missing or invalid: %1 was %2")
                            .arg(relative, QLatin1String(how)));
}

// A link that stays inside the bundle: relative, and never climbing above
// the bundle's root.
bool staysInside(const QString &relative, const QString &target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    // Resolution starts from the link's folder and works on names alone, without touching the
    // disk. For Contents/A/link the parts are Contents and A: the target ../../x climbs to the
    // root and passes, while ../../../x finds no part left to remove and fails.
    QStringList parts = relative.split(u'/');
    parts.removeLast();
    for (const QString &part : target.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
        } else {
            parts.append(part);
        }
    }
    return true;
}

bool isSealedFolderSound(const fs::path &root)
{
    std::error_code ec;
    // symlink_status does not follow a link, so a signature folder that is itself a link is not
    // accepted. An error yields a status that is no directory, hence false.
    return fs::is_directory(fs::symlink_status(root / signatureFolder.toStdString(), ec));
}

// The first problem among the items the listing holds, in walk order, or
// why the walk stopped. Links and unsealed items are judged as they come;
// the files' digests are taken on several threads and compared afterwards,
// the earliest mismatch in walk order counting first.
std::optional<SigningError> firstProblem(const Listing &listing, const CodeResources &resources, bool strict,
                                         QSet<QString> *seen, QStringList *nested, const std::stop_token &stop)
{
    // A file still to be hashed: its index in the listing, which fixes its place in walk order,
    // and the digest the seal expects.
    struct Sealed {
        std::size_t item;
        QByteArray digest;
    };
    std::vector<Sealed> files;
    std::optional<SigningError> problem;
    std::size_t problemAt = listing.items.size();
    for (std::size_t i = 0; i < listing.items.size() && !problem; ++i) {
        const Item &item = listing.items[i];
        problemAt = i;
        switch (item.kind) {
        case Item::folder:
            if (isNestedBundle(item)) {
                // Only the outermost nested bundles: each checks its own.
                bool inside = false;
                // The added slash keeps A.app from claiming A.app2/B.app as something inside it.
                for (const QString &outer : std::as_const(*nested))
                    inside = inside || item.relative.startsWith(outer + u'/');
                if (!inside)
                    nested->append(item.relative);
            }
            break;
        case Item::file: {
            const auto sealed = resources.files.constFind(item.relative);
            if (sealed == resources.files.constEnd()) {
                if (strict)
                    problem = sealBroken(item.relative, "added");
                break;
            }
            // Marked as seen under its own kind. A sealed file replaced by a link is looked up
            // among the links instead, so it stays unseen here and, if nothing else is reported
            // first, comes out as removed in checkResources.
            seen->insert(item.relative);
            files.push_back({i, *sealed});
            break;
        }
        case Item::symlink: {
            const auto sealed = resources.symlinks.constFind(item.relative);
            if (sealed == resources.symlinks.constEnd()) {
                if (strict)
                    problem = sealBroken(item.relative, "added");
                break;
            }
            seen->insert(item.relative);
            if (linkTarget(item.absolute) != *sealed)
                problem = sealBroken(item.relative, "modified");
            else if (strict && !staysInside(item.relative, *sealed))
                problem = SigningError(SigningError::invalid,
                                       QStringLiteral("invalid destination for symbolic link in bundle: %1")
                                           .arg(item.relative));
            break;
        }
        case Item::other:
            problem = SigningError(SigningError::invalid,
                                   QStringLiteral("unsupported file type in bundle: %1").arg(item.relative));
            break;
        }
    }
    if (!problem) {
        // The walk's own failure ranks after every listed item, so a modified file found before
        // the walk stopped is still reported first.
        problem = listing.stopped;
        problemAt = listing.items.size();
    }

    // Only the files before the first other problem can come before it.
    while (!files.empty() && files.back().item > problemAt)
        files.pop_back();
    // One char per file rather than vector<bool>, whose packed bits could not be written from
    // several threads at once. Entries start at 0, so a file that was never hashed cannot pass as
    // a match.
    std::vector<char> matches(files.size(), 0);
    Parallel::forEachIndex(files.size(), hashingThreads, [&](std::size_t i) {
        matches[i] = digestOfFile(listing.items[files[i].item].absolute, stop) == files[i].digest;
        return matches[i] != 0;
    });
    // A digest cut short by the stop is no mismatch.
    Tasks::checkCancellation(stop);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!matches[i])
            return sealBroken(listing.items[files[i].item].relative, "modified");
    return problem;
}

void checkResources(const fs::path &root, const CodeResources &resources, bool strict, QStringList *nested,
                    const std::stop_token &stop)
{
    QSet<QString> seen;
    if (auto problem = firstProblem(list(root), resources, strict, &seen, nested, stop))
        throw *problem;
    // The walk only meets what exists, so sealed items that are gone are found by comparing the
    // seal with the seen paths. This holds without strict validation too.
    for (auto it = resources.files.keyBegin(); it != resources.files.keyEnd(); ++it)
        if (!seen.contains(*it))
            throw sealBroken(*it, "removed");
    for (auto it = resources.symlinks.keyBegin(); it != resources.symlinks.keyEnd(); ++it)
        if (!seen.contains(*it))
            throw sealBroken(*it, "removed");
}

// The signature folder holds the two signature files and nothing else: the
// walk never enters it, so anything more there would ride in unsealed.
void checkSignatureFolder(const fs::path &folder)
{
    std::error_code ec;
    // The error_code overloads do not throw. A failure to open or to advance ends the loop and
    // leaves ec set, which the test below turns into an error rather than an apparently empty
    // folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const QString name = QString::fromStdString(it->path().filename().string());
        if (name != resourcesName && name != signatureName)
            throw sealBroken(signatureFolder + u'/' + name, "added");
    }
    if (ec)
        throw SigningError(SigningError::invalid, QStringLiteral("cannot list %1").arg(signatureFolder));
}

void checkValidityAt(const QString &bundle, std::uint32_t flags, const CodeRequirement *requirement,
                     const QString &anchors, int nesting, const std::stop_token &stop)
{
    Tasks::checkCancellation(stop);
    if (nesting > maximumNestingDepth)
        throw SigningError(SigningError::invalid, QStringLiteral("nested code is nested too deeply"));
    const fs::path root = toPath(bundle);
    const fs::path folder = root / signatureFolder.toStdString();
    const auto resourceBytes = readSealFile(folder / resourcesName.toStdString(), maximumResourcesSize);
    const auto signature = readSealFile(folder / signatureName.toStdString(), maximumSignatureSize);
    // A missing, oversized or irregular signature file is reported as unsigned, whereas a list
    // that can be read but not parsed is reported as invalid.
    if (!resourceBytes || !signature || !isSealedFolderSound(root))
        throw SigningError(SigningError::notSigned, QStringLiteral("code object is not signed at all"));
    const auto resources = CodeResources::parse(*resourceBytes);
    if (!resources)
        throw SigningError(SigningError::invalid, QStringLiteral("the sealed resource list is malformed"));

    // verify throws unless the signature matches and the chain is accepted. It gets the very bytes
    // that were parsed above, not a second read from disk, so the list used below is the one that
    // was signed.
    const QList<CertificateFacts> chain =
        SignedData::verify(*signature, *resourceBytes, anchors, (flags & enforceRevocationChecks) != 0);

    if (flags & strictValidate)
        checkSignatureFolder(folder);
    // Filled by the walk whatever the flags are, and used only when nested code is to be checked.
    QStringList nested;
    checkResources(root, *resources, (flags & strictValidate) != 0, &nested, stop);
    if (flags & checkNestedCode) {
        for (const QString &relative : std::as_const(nested)) {
            try {
                // The requirement describes the outer bundle alone, so nested ones are checked
                // without it. The flags carry over, strict validation included.
                checkValidityAt(bundle + u'/' + relative, flags, nullptr, anchors, nesting + 1, stop);
            } catch (const SigningError &problem) {
                // Every signing failure of nested code becomes invalid, even notSigned, so the
                // caller does not mistake it for a statement about the outer bundle. The reason
                // text gathers one prefix per level.
                throw SigningError(SigningError::invalid, QStringLiteral("nested code is modified or invalid: %1: %2")
                                                              .arg(relative, problem.reason()));
            }
        }
    }

    if (requirement) {
        // anchored can be a constant true because verify has already thrown for a chain that does
        // not end at an anchor. Testing the requirement last makes requirementNotSatisfied mean
        // that everything else held.
        const SigningFacts facts{resources->identifier, chain, true};
        if (!requirement->isSatisfiedBy(facts))
            throw unsatisfiedRequirement();
    }
}

} // namespace

QString defaultAnchors()
{
    return QString::fromUtf8(Deployment::trustAnchors);
}

std::optional<StaticCode> StaticCode::at(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return std::nullopt;
    // The absolute path keeps the object valid if the working directory changes later, and
    // cleaning drops a trailing slash before nested paths are appended.
    return StaticCode(QDir::cleanPath(info.absoluteFilePath()));
}

void checkValidity(const StaticCode &code, std::uint32_t flags, const CodeRequirement *requirement,
                   const QString &anchors, const std::stop_token &stop)
{
    checkValidityAt(code.path(), flags, requirement, anchors, 0, stop);
}

void assessExecution(const QString &bundle, const QString &anchors)
{
    // Parsed once, on first use. The result is dereferenced below without a check, so an edit to
    // this text must keep it well-formed. Certificate 1 is the one that issued the leaf.
    static const auto developerId = CodeRequirement::parse(QStringLiteral(
        "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists"
        " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists"));
    const auto code = StaticCode::at(bundle);
    if (!code)
        throw SigningError(SigningError::noSuchCode, QStringLiteral("%1: No such file or directory").arg(bundle));
    try {
        checkValidity(*code, strictValidate | checkNestedCode, &*developerId, anchors);
    } catch (const SigningError &problem) {
        // Nested failures arrive as invalid, so this code can only come from the outer bundle's
        // requirement. Other errors go on unchanged.
        if (problem.code() == SigningError::requirementNotSatisfied)
            throw SigningError(SigningError::rejected, QStringLiteral("rejected: not signed by a Developer ID"));
        throw;
    }
}

} // namespace CodeSignature
