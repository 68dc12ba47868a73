#include "platform/signing/CodeSignature.h"

#include "deployment/Deployment.h"
#include "platform/files/FileDigest.h"
#include "platform/plist/PropertyList.h"
#include "platform/signing/CodeResources.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Visits every item below root, depth first, never following links and
// never entering the bundle's own signature folder. The visitor answers
// false to stop the walk.
bool walk(const fs::path &root, const std::function<bool(const Item &)> &visit, QString *error)
{
    std::function<bool(const fs::path &, const QString &, int)> walkFolder =
        [&](const fs::path &folder, const QString &prefix, int depth) -> bool {
        if (depth > maximumFolderDepth) {
            *error = QStringLiteral("the bundle is nested too deeply");
            return false;
        }
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        if (ec) {
            *error = QStringLiteral("cannot list %1").arg(fromPath(folder));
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
                *error = QStringLiteral("cannot read %1").arg(relative);
                return false;
            }
            Item item{Item::other, relative, entry.path()};
            if (fs::is_symlink(status))
                item.kind = Item::symlink;
            else if (fs::is_regular_file(status))
                item.kind = Item::file;
            else if (fs::is_directory(status))
                item.kind = Item::folder;
            if (!visit(item))
                return false;
            if (item.kind == Item::folder && !walkFolder(entry.path(), relative, depth + 1))
                return false;
        }
        return true;
    };
    return walkFolder(root, QString(), 0);
}

QString unsatisfiedRequirement()
{
    return QStringLiteral("the code does not satisfy the requirement");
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

std::optional<QString> checkResources(const fs::path &root, const CodeResources &resources, bool strict,
                                      QStringList *nested)
{
    QSet<QString> seen;
    QString problem;
    QString walkError;
    // An item must match its sealed digest or link target; an unsealed item
    // fails only under strict checking.
    const auto matchesSeal = [&](const auto &sealedItems, const Item &item, const auto &current) {
        const auto sealed = sealedItems.constFind(item.relative);
        if (sealed == sealedItems.constEnd()) {
            if (strict)
                problem = QStringLiteral("a sealed resource is missing or invalid: %1 was added").arg(item.relative);
            return !strict;
        }
        seen.insert(item.relative);
        if (current(item.absolute) != *sealed) {
            problem = QStringLiteral("a sealed resource is missing or invalid: %1 was modified").arg(item.relative);
            return false;
        }
        return true;
    };
    const bool walked = walk(
        root,
        [&](const Item &item) {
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
                return true;
            case Item::file:
                return matchesSeal(resources.files, item, digestOfFile);
            case Item::symlink:
                if (!matchesSeal(resources.symlinks, item, linkTarget))
                    return false;
                if (strict && !staysInside(item.relative, resources.symlinks.value(item.relative))) {
                    problem = QStringLiteral("invalid destination for symbolic link in bundle: %1")
                                  .arg(item.relative);
                    return false;
                }
                return true;
            case Item::other:
                problem = QStringLiteral("unsupported file type in bundle: %1").arg(item.relative);
                return false;
            }
            return false;
        },
        &walkError);
    if (!walked)
        return problem.isEmpty() ? walkError : problem;
    for (auto it = resources.files.keyBegin(); it != resources.files.keyEnd(); ++it)
        if (!seen.contains(*it))
            return QStringLiteral("a sealed resource is missing or invalid: %1 was removed").arg(*it);
    for (auto it = resources.symlinks.keyBegin(); it != resources.symlinks.keyEnd(); ++it)
        if (!seen.contains(*it))
            return QStringLiteral("a sealed resource is missing or invalid: %1 was removed").arg(*it);
    return std::nullopt;
}

// The signature folder holds the two signature files and nothing else: the
// walk never enters it, so anything more there would ride in unsealed.
std::optional<QString> unsealedSignatureItem(const fs::path &folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const QString name = QString::fromStdString(it->path().filename().string());
        if (name != resourcesName && name != signatureName)
            return QStringLiteral("a sealed resource is missing or invalid: %1/%2 was added").arg(signatureFolder, name);
    }
    if (ec)
        return QStringLiteral("cannot list %1").arg(signatureFolder);
    return std::nullopt;
}

std::optional<QString> checkValidityAt(const QString &bundle, std::uint32_t flags, const CodeRequirement *requirement,
                                       const QString &anchors, int nesting)
{
    if (nesting > maximumNestingDepth)
        return QStringLiteral("nested code is nested too deeply");
    const fs::path root = toPath(bundle);
    const fs::path folder = root / signatureFolder.toStdString();
    const auto resourceBytes = readSmallFile(folder / resourcesName.toStdString(), maximumResourcesSize);
    const auto signature = readSmallFile(folder / signatureName.toStdString(), maximumSignatureSize);
    if (!resourceBytes || !signature || !isSealedFolderSound(root))
        return QStringLiteral("code object is not signed at all");
    const auto resources = CodeResources::parse(*resourceBytes);
    if (!resources)
        return QStringLiteral("the sealed resource list is malformed");

    QString reason;
    const auto chain = SignedData::verify(*signature, *resourceBytes, anchors,
                                          (flags & enforceRevocationChecks) != 0, &reason);
    if (!chain)
        return reason;

    if (flags & strictValidate) {
        if (auto problem = unsealedSignatureItem(folder))
            return problem;
    }
    QStringList nested;
    if (auto problem = checkResources(root, *resources, (flags & strictValidate) != 0, &nested))
        return problem;
    if (flags & checkNestedCode) {
        for (const QString &relative : std::as_const(nested)) {
            if (auto problem = checkValidityAt(bundle + u'/' + relative, flags, nullptr, anchors, nesting + 1))
                return QStringLiteral("nested code is modified or invalid: %1: %2").arg(relative, *problem);
        }
    }

    if (requirement) {
        const SigningFacts facts{resources->identifier, *chain, true};
        if (!requirement->isSatisfiedBy(facts))
            return unsatisfiedRequirement();
    }
    return std::nullopt;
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

std::optional<QString> checkValidity(const StaticCode &code, std::uint32_t flags, const CodeRequirement *requirement,
                                     const QString &anchors)
{
    return checkValidityAt(code.path(), flags, requirement, anchors, 0);
}

std::optional<QString> assessExecution(const QString &bundle, const QString &anchors)
{
    static const auto developerId = CodeRequirement::parse(QStringLiteral(
        "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists"
        " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists"));
    const auto code = StaticCode::at(bundle);
    if (!code)
        return QStringLiteral("%1: No such file or directory").arg(bundle);
    if (auto problem = checkValidity(*code, strictValidate | checkNestedCode, &*developerId, anchors)) {
        if (*problem == unsatisfiedRequirement())
            return QStringLiteral("rejected: not signed by a Developer ID");
        return problem;
    }
    return std::nullopt;
}

std::optional<QString> sign(const QString &bundlePath, const SignedData::Identity &identity, bool force, bool deep)
{
    const auto code = StaticCode::at(bundlePath);
    if (!code)
        return QStringLiteral("%1: No such file or directory").arg(bundlePath);
    const QString bundle = code->path();
    const fs::path root = toPath(bundle);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root / signatureFolder.toStdString(), ec))) {
        if (!force)
            return QStringLiteral("%1: is already signed").arg(bundle);
        fs::remove_all(root / signatureFolder.toStdString(), ec);
        if (ec)
            return QStringLiteral("%1: cannot remove the old signature").arg(bundle);
    }

    CodeResources resources;
    resources.identifier = identifierOf(bundle);
    QStringList nested;
    QString problem;
    QString walkError;
    const bool walked = walk(
        root,
        [&](const Item &item) {
            switch (item.kind) {
            case Item::folder:
                if (isNestedBundle(item))
                    nested.append(item.relative);
                return true;
            case Item::file:
            case Item::symlink:
            case Item::other:
                return true;
            }
            return true;
        },
        &walkError);
    if (!walked)
        return walkError;

    // Inner bundles first, so that the outer seal covers their signatures.
    if (deep) {
        std::sort(nested.begin(), nested.end(),
                  [](const QString &a, const QString &b) { return a.count(u'/') > b.count(u'/'); });
        for (const QString &relative : std::as_const(nested))
            if (auto failure = sign(bundle + u'/' + relative, identity, true, false))
                return failure;
    }

    const bool sealed = walk(
        root,
        [&](const Item &item) {
            switch (item.kind) {
            case Item::folder:
                return true;
            case Item::file: {
                const auto digest = digestOfFile(item.absolute);
                if (!digest) {
                    problem = QStringLiteral("cannot read %1").arg(item.relative);
                    return false;
                }
                resources.files.insert(item.relative, *digest);
                return true;
            }
            case Item::symlink: {
                const auto target = linkTarget(item.absolute);
                if (!target) {
                    problem = QStringLiteral("cannot read the link %1").arg(item.relative);
                    return false;
                }
                resources.symlinks.insert(item.relative, *target);
                return true;
            }
            case Item::other:
                problem = QStringLiteral("unsupported file type in bundle: %1").arg(item.relative);
                return false;
            }
            return false;
        },
        &walkError);
    if (!sealed)
        return problem.isEmpty() ? walkError : problem;

    const QByteArray resourceBytes = resources.serialize();
    const QByteArray signature = identity.sign(resourceBytes);
    if (signature.isEmpty())
        return QStringLiteral("%1: signing failed").arg(bundle);
    const QString folder = bundle + u'/' + signatureFolder;
    if (!QDir().mkpath(folder) || !writeFile(folder + u'/' + resourcesName, resourceBytes)
        || !writeFile(folder + u'/' + signatureName, signature))
        return QStringLiteral("%1: cannot write the signature").arg(bundle);
    return std::nullopt;
}

} // namespace CodeSignature
