#pragma once
// Property lists (XML or binary) read into and written from Qt values.

#include <QByteArray>
#include <QVariant>
#include <optional>

namespace PropertyList {

// Parses an XML or binary property list. Gives none for anything that is not
// a well-formed property list. Dictionaries become QVariantMap, arrays
// QVariantList, strings QString, integers qint64, reals double, booleans bool,
// data QByteArray and dates QDateTime.
std::optional<QVariant> read(const QByteArray &bytes);

// Like read(), but only a dictionary at the top counts.
std::optional<QVariantMap> readDictionary(const QByteArray &bytes);

// Reads a whole file; none when it cannot be read or is not a dictionary.
std::optional<QVariantMap> readDictionaryFile(const QString &path);

// Serialises a value tree (the types above) as an XML property list.
QByteArray writeXml(const QVariant &value);

} // namespace PropertyList
