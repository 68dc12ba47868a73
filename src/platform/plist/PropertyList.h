#pragma once
// Property lists (XML or binary) read into and written from Qt values.

#include "platform/plist/PropertyListValues.h"

#include <QByteArray>
#include <QVariant>
#include <optional>

struct stat;

namespace PropertyList {

// Parses an XML or binary property list: bytes that begin with "bplist", or
// with markup (after a byte order mark and white space, in UTF-8, UTF-16 or
// UTF-32) are in a property list's form, and are read or declined; only other
// bytes are no property list. Dictionaries become QVariantMap,
// arrays QVariantList, strings QString, integers qint64 (quint64 beyond its
// range), reals double, booleans bool, data QByteArray, dates QDateTime (a
// PreciseDate when finer than a millisecond) and UIDs Uid.
Reading read(const QByteArray &bytes);

// The dictionary at the top of a list read(); none for anything else.
std::optional<QVariantMap> readDictionary(const QByteArray &bytes);

// The largest property list read from a file.
constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

// What reading a property-list file found.
struct DictionaryFile {
    enum State {
        absent,     // nothing at the path
        empty,      // a regular file without a byte
        dictionary, // a regular file holding a dictionary (in values, its bytes in bytes)
        readOnly,   // a dictionary to read but never to write: a list read only (see Reading), or
                    // one reached through a link to the user's own file (when links are followed)
        junk,       // a regular file read whole that is in neither form of property list (its
                    // bytes in bytes)
        declined,   // a regular file in a property list's form that the reader declines (see
                    // Reading; one over the size limit too), or a list whose top is no dictionary
        unreadable, // anything else: a link, a device, a FIFO, a folder, or a file that could
                    // not be opened or read (no permission, no descriptor left, an I/O error)
    } state = absent;
    QVariantMap values;
    QByteArray bytes;
    // The regular file as it was once read (empty, dictionary, junk): two
    // reads with equal stamps saw the same file, unchanged.
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        uint permissions = 0; // the mode's permission bits
        bool operator==(const Stamp &) const = default;
    } stamp = {};
};

// The stamp of a file's status.
DictionaryFile::Stamp stampOf(const struct stat &status);

// What a final link at the path is to the reader.
enum class FinalLink {
    refused,           // never followed: the path is unreadable
    readToOwnFile,     // read through when it leads to a regular file of this user: read only
};

// Reads a property-list file, only from a regular file (a FIFO cannot block
// the open; a final link is followed only as asked) and only up to
// maximumFileSize, refused by its size before anything is read.
DictionaryFile inspectDictionaryFile(const QString &path, FinalLink link = FinalLink::refused);

// The dictionary of inspectDictionaryFile(); none for anything else.
std::optional<QVariantMap> readDictionaryFile(const QString &path);

// Serialises a value tree (the types above, QVariantHash and QStringList
// too, and unsigned integers up to 2^64 - 1) as an XML property list; empty
// when XML cannot hold it (see XmlPropertyList::write).
QByteArray writeXml(const QVariant &value);

// The dictionary file (a dictionary, or nothing yet) with text under key, in
// the file's own form: a binary list stays binary, every other value in it
// as libplist read it; an XML one stays XML. None when that form cannot hold
// the result or it would not read back as the file's dictionary with that
// one value set (XML holds no control character but tab and line breaks).
std::optional<QByteArray> withText(const DictionaryFile &file, const QString &key, const QString &text);

} // namespace PropertyList
