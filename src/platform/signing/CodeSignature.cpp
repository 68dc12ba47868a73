#include "platform/signing/CodeSignature.h"

#include "deployment/Deployment.h"
#include "platform/digest/FileDigest.h"
#include "platform/plist/PropertyList.h"
#include "platform/signing/CodeResources.h"
#include "runtime/Parallel.h"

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

constexpr qint64 maximumResourcesSize = 64 * 1024 * 1024;
constexpr qint64 maximumSignatureSize = 1024 * 1024;
constexpr int maximumFolderDepth = 256;
constexpr int maximumNestingDepth = 16;
// Sealed files are digested on this many threads.
constexpr std::size_t hashingThreads = 4;

const QString signatureFolder = QStringLiteral("Contents/_CodeSignature");
const QString resourcesName = QStringLiteral("CodeResources");
const QString signatureName = QStringLiteral("CodeSignature");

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

fs::path toPath(const QString &path)
{
    return fs::path(path.toStdString());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens a regular file without following a final link and without blocking
// on a FIFO swapped in for it.
int openRegularFile(const fs::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<QByteArray> readSmallFile(const fs::path &path, qint64 limit)
{
    FileDescriptor fd(openRegularFile(path));
    if (fd.get() < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        if (bytes.size() + n > limit)
            return std::nullopt;
        bytes.append(buffer, n);
    }
}

std::optional<QByteArray> digestOfFile(const fs::path &path)
{
    FileDescriptor fd(openRegularFile(path));
    if (fd.get() < 0)
        return std::nullopt;
    return FileDigest::sha256(fd.get());
}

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
Listing list(const fs::path &root)
{
    Listing listing;
    std::function<bool(const fs::path &, const QString &, int)> walkFolder =
        [&](const fs::path &folder, const QString &prefix, int depth) -> bool {
        if (depth > maximumFolderDepth) {
            listing.stopped = SigningError(SigningError::invalid, QStringLiteral("the bundle is nested too deeply"));
            return false;
        }
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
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
            if (relative == signatureFolder)
                continue;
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
            listing.items.push_back(item);
            if (item.kind == Item::folder && !walkFolder(entry.path(), relative, depth + 1))
                return false;
        }
        return true;
    };
    walkFolder(root, QString(), 0);
    return listing;
}

SigningError unsatisfiedRequirement()
{
    return SigningError(SigningError::requirementNotSatisfied,
                        QStringLiteral("the code does not satisfy the requirement"));
}

SigningError sealBroken(const QString &relative, const char *how)
{
    return SigningError(SigningError::invalid,
                        QStringLiteral("a sealed resource is missing or invalid: %1 was %2")
                            .arg(relative, QLatin1String(how)));
}

bool isNestedBundle(const Item &item)
{
    return item.kind == Item::folder && item.relative.startsWith(QLatin1String("Contents/"))
           && nestedBundleExtensions().contains(QFileInfo(item.relative).suffix());
}

// A link that stays inside the bundle: relative, and never climbing above
// the bundle's root.
bool staysInside(const QString &relative, const QString &target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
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

std::optional<QString> linkTarget(const fs::path &path)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec)
        return std::nullopt;
    return QString::fromStdString(target.string());
}

bool isSealedFolderSound(const fs::path &root)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(root / signatureFolder.toStdString(), ec));
}

// The first problem among the items the listing holds, in walk order, or
// why the walk stopped. Links and unsealed items are judged as they come;
// the files' digests are taken on several threads and compared afterwards,
// the earliest mismatch in walk order counting first.
std::optional<SigningError> firstProblem(const Listing &listing, const CodeResources &resources, bool strict,
                                         QSet<QString> *seen, QStringList *nested)
{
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
        problem = listing.stopped;
        problemAt = listing.items.size();
    }

    // Only the files before the first other problem can come before it.
    while (!files.empty() && files.back().item > problemAt)
        files.pop_back();
    std::vector<char> matches(files.size(), 0);
    Parallel::forEachIndex(files.size(), hashingThreads, [&](std::size_t i) {
        matches[i] = digestOfFile(listing.items[files[i].item].absolute) == files[i].digest;
        return matches[i] != 0;
    });
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!matches[i])
            return sealBroken(listing.items[files[i].item].relative, "modified");
    return problem;
}

void checkResources(const fs::path &root, const CodeResources &resources, bool strict, QStringList *nested)
{
    QSet<QString> seen;
    if (auto problem = firstProblem(list(root), resources, strict, &seen, nested))
        throw *problem;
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
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const QString name = QString::fromStdString(it->path().filename().string());
        if (name != resourcesName && name != signatureName)
            throw sealBroken(signatureFolder + u'/' + name, "added");
    }
    if (ec)
        throw SigningError(SigningError::invalid, QStringLiteral("cannot list %1").arg(signatureFolder));
}

void checkValidityAt(const QString &bundle, std::uint32_t flags, const CodeRequirement *requirement,
                     const QString &anchors, int nesting)
{
    if (nesting > maximumNestingDepth)
        throw SigningError(SigningError::invalid, QStringLiteral("nested code is nested too deeply"));
    const fs::path root = toPath(bundle);
    const fs::path folder = root / signatureFolder.toStdString();
    const auto resourceBytes = readSmallFile(folder / resourcesName.toStdString(), maximumResourcesSize);
    const auto signature = readSmallFile(folder / signatureName.toStdString(), maximumSignatureSize);
    if (!resourceBytes || !signature || !isSealedFolderSound(root))
        throw SigningError(SigningError::notSigned, QStringLiteral("code object is not signed at all"));
    const auto resources = CodeResources::parse(*resourceBytes);
    if (!resources)
        throw SigningError(SigningError::invalid, QStringLiteral("the sealed resource list is malformed"));

    QString reason;
    const auto chain = SignedData::verify(*signature, *resourceBytes, anchors,
                                          (flags & enforceRevocationChecks) != 0, &reason);
    if (!chain)
        throw SigningError(SigningError::invalid, reason);

    if (flags & strictValidate)
        checkSignatureFolder(folder);
    QStringList nested;
    checkResources(root, *resources, (flags & strictValidate) != 0, &nested);
    if (flags & checkNestedCode) {
        for (const QString &relative : std::as_const(nested)) {
            try {
                checkValidityAt(bundle + u'/' + relative, flags, nullptr, anchors, nesting + 1);
            } catch (const SigningError &problem) {
                throw SigningError(SigningError::invalid, QStringLiteral("nested code is modified or invalid: %1: %2")
                                                              .arg(relative, problem.reason()));
            }
        }
    }

    if (requirement) {
        const SigningFacts facts{resources->identifier, *chain, true};
        if (!requirement->isSatisfiedBy(facts))
            throw unsatisfiedRequirement();
    }
}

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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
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
    return StaticCode(QDir::cleanPath(info.absoluteFilePath()));
}

void checkValidity(const StaticCode &code, std::uint32_t flags, const CodeRequirement *requirement,
                   const QString &anchors)
{
    checkValidityAt(code.path(), flags, requirement, anchors, 0);
}

void assessExecution(const QString &bundle, const QString &anchors)
{
    static const auto developerId = CodeRequirement::parse(QStringLiteral(
        "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists"
        " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists"));
    const auto code = StaticCode::at(bundle);
    if (!code)
        throw SigningError(SigningError::noSuchCode, QStringLiteral("%1: No such file or directory").arg(bundle));
    try {
        checkValidity(*code, strictValidate | checkNestedCode, &*developerId, anchors);
    } catch (const SigningError &problem) {
        if (problem.code() == SigningError::requirementNotSatisfied)
            throw SigningError(SigningError::rejected, QStringLiteral("rejected: not signed by a Developer ID"));
        throw;
    }
}

void sign(const QString &bundlePath, const SignedData::Identity &identity, bool force, bool deep)
{
    const auto code = StaticCode::at(bundlePath);
    if (!code)
        throw SigningError(SigningError::noSuchCode, QStringLiteral("%1: No such file or directory").arg(bundlePath));
    const QString bundle = code->path();
    const fs::path root = toPath(bundle);
    std::error_code ec;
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
        std::stable_sort(nested.begin(), nested.end(),
                         [](const QString &a, const QString &b) { return a.count(u'/') > b.count(u'/'); });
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

    const QByteArray resourceBytes = resources.serialize();
    const QByteArray signature = identity.sign(resourceBytes);
    if (signature.isEmpty())
        throw SigningError(SigningError::cannotSign, QStringLiteral("%1: signing failed").arg(bundle));
    const QString folder = bundle + u'/' + signatureFolder;
    if (!QDir().mkpath(folder) || !writeFile(folder + u'/' + resourcesName, resourceBytes)
        || !writeFile(folder + u'/' + signatureName, signature))
        throw SigningError(SigningError::cannotSign, QStringLiteral("%1: cannot write the signature").arg(bundle));
}

} // namespace CodeSignature
