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

// The largest property list read from a file.
constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

// What reading a property-list file found.
struct DictionaryFile {
    enum State {
        absent,     // nothing at the path
        empty,      // a regular file without a byte
        dictionary, // a regular file holding a dictionary (in values)
        unreadable, // anything else: a link, a device, a FIFO, too large, not a dictionary
    } state = absent;
    QVariantMap values;
};

// Reads a property-list file, only from a regular file (a final link is not
// followed, a FIFO cannot block the open) and only up to maximumFileSize,
// refused by its size before anything is read.
DictionaryFile inspectDictionaryFile(const QString &path);

// The dictionary of inspectDictionaryFile(); none for anything else.
std::optional<QVariantMap> readDictionaryFile(const QString &path);

// Serialises a value tree (the types above) as an XML property list.
QByteArray writeXml(const QVariant &value);

} // namespace PropertyList
