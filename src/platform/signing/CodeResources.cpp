/*
 * Converts the list of sealed items between property-list bytes and typed maps. Reading is all or
 * nothing: one bad entry refuses the whole list, so a parsed object has clean paths, 32-byte
 * digests and no path that is both file and link. Writing makes no such checks and emits whatever
 * the object holds.
 */
#include "platform/signing/CodeResources.h"

#include "platform/plist/PropertyList.h"

namespace {

constexpr qsizetype digestLength = 32;

} // namespace

bool CodeResources::isCleanRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(QChar(0)))
        return false;
    // split keeps empty parts, so a//b and the trailing slash of a/ each show up as an empty part
    // and are refused.
    const QStringList parts = path.split(u'/');
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    // The signature folder seals the rest; it cannot list itself.
    return !(parts.size() >= 2 && parts[0] == QLatin1String("Contents")
             && parts[1] == QLatin1String("_CodeSignature"));
}

std::optional<CodeResources> CodeResources::parse(const QByteArray &bytes)
{
    const auto dictionary = PropertyList::readDictionary(bytes);
    if (!dictionary)
        return std::nullopt;
    // value returns an invalid variant for a missing key, so absent and mistyped entries fail the
    // same type test below.
    const QVariant identifier = dictionary->value(QStringLiteral("identifier"));
    const QVariant files = dictionary->value(QStringLiteral("files"));
    const QVariant symlinks = dictionary->value(QStringLiteral("symlinks"));
    if (identifier.typeId() != QMetaType::QString || files.typeId() != QMetaType::QVariantMap
        || symlinks.typeId() != QMetaType::QVariantMap)
        return std::nullopt;

    CodeResources resources;
    resources.identifier = identifier.toString();
    if (resources.identifier.isEmpty() || resources.identifier.contains(QChar(0)))
        return std::nullopt;
    const QVariantMap fileMap = files.toMap();
    for (auto it = fileMap.begin(); it != fileMap.end(); ++it) {
        if (!isCleanRelativePath(it.key()) || it.value().typeId() != QMetaType::QByteArray)
            return std::nullopt;
        const QByteArray digest = it.value().toByteArray();
        if (digest.size() != digestLength)
            return std::nullopt;
        resources.files.insert(it.key(), digest);
    }
    const QVariantMap linkMap = symlinks.toMap();
    for (auto it = linkMap.begin(); it != linkMap.end(); ++it) {
        // The files are filled in before this loop, which is what allows it to refuse a link whose
        // path is already sealed as a file.
        if (!isCleanRelativePath(it.key()) || it.value().typeId() != QMetaType::QString
            || it.value().toString().contains(QChar(0)) || resources.files.contains(it.key()))
            return std::nullopt;
        resources.symlinks.insert(it.key(), it.value().toString());
    }
    return resources;
}

// Writes the three keys and value types that parse demands; a change to either function needs the
// matching change in the other.
QByteArray CodeResources::serialize() const
{
    QVariantMap fileMap;
    for (auto it = files.begin(); it != files.end(); ++it)
        fileMap.insert(it.key(), it.value());
    QVariantMap linkMap;
    for (auto it = symlinks.begin(); it != symlinks.end(); ++it)
        linkMap.insert(it.key(), it.value());
    QVariantMap dictionary;
    dictionary.insert(QStringLiteral("identifier"), identifier);
    dictionary.insert(QStringLiteral("files"), fileMap);
    dictionary.insert(QStringLiteral("symlinks"), linkMap);
    return PropertyList::writeXml(dictionary);
}
