#pragma once
// Property lists as other programs write them, made here byte by byte: what
// the reader must take, and what it must decline.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace TestSupport {

// A binary property list made object by object, written by hand so that it
// can hold what no writer makes: shared collections, any nesting. Offsets
// are four bytes wide, references two unless told.
class BinaryList {
public:
    explicit BinaryList(int referenceSize = 2) : m_referenceSize(referenceSize) {}
    // Adds an object (made by the functions below); gives its reference.
    int add(const QByteArray &object);
    // The file, with the object of reference top at its top.
    QByteArray bytes(int top = 0) const;

    static QByteArray text(const QByteArray &ascii);
    static QByteArray utf16Text(const QString &text);
    static QByteArray integer(qint64 value);
    static QByteArray uid(quint8 value);
    QByteArray array(const QList<int> &references) const;
    QByteArray dictionary(const QList<std::pair<int, int>> &keysAndValues) const;

private:
    int m_referenceSize;
    QList<QByteArray> m_objects;
};

// A dictionary whose key holds arrays each referring `fanOut` times to the
// next, `depth` deep: a few hundred bytes that copying every reference grows
// to fanOut^depth objects.
// The leaf is a text unless given.
QByteArray sharedReferences(int fanOut, int depth, const QByteArray &key,
                            const QByteArray &leaf = BinaryList::text("bottom"));

// A list holding one dictionary with `value` under key (XML after head; in
// binary, the first of objects, which refer to one another from reference 2
// on).
QByteArray xmlDictionary(const QByteArray &key, const QByteArray &value,
                         const QByteArray &head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
QByteArray binaryDictionary(const QByteArray &key, const QList<QByteArray> &objects);

// Arrays nested `depth` deep around the text "bottom", and the value read.
QByteArray binaryNested(const QByteArray &key, int depth);
QVariant nested(int depth);

// A document of Latin-1 characters in UTF-16, with a byte order mark or
// without.
QByteArray utf16(const QByteArray &latin1, bool littleEndian, bool mark);

struct ListFromElsewhere {
    const char *name;
    QByteArray bytes;
    QVariant value; // under the key, as read
};

// Lists as other programs write them, holding what this system's writer
// never writes, with value under key.
QList<ListFromElsewhere> listsFromElsewhere(const QByteArray &key);

// Lists, or what may be lists, that the reader declines: what they hold has
// no bound in the XML reader or libplist, or cannot be written back as read.
QList<std::pair<const char *, QByteArray>> declinedLists(const QByteArray &key);

// Those of them that took the XML reader or libplist minutes and gigabytes.
QList<std::pair<const char *, QByteArray>> hostileLists(const QByteArray &key);

// Lists whose read costs the most the reader lets through: each is read.
QList<std::pair<const char *, QByteArray>> costlyLists(const QByteArray &key);

struct ReadOnlyList {
    const char *name;
    QByteArray bytes;
    QVariantMap values; // as read: the texts given, and whatever else is read
};

// Dictionaries that can be read safely but not written back as stored,
// each holding the texts given and one value (or an encoding) this system
// cannot keep as stored.
QList<ReadOnlyList> readOnlyLists(const QMap<QByteArray, QByteArray> &texts);

// Bytes in neither form of property list, and bytes in one of the forms
// (perhaps a list) that are no list this reader takes.
QList<std::pair<const char *, QByteArray>> junkFiles();
QList<std::pair<const char *, QByteArray>> notListsInAListsForm();

} // namespace TestSupport
