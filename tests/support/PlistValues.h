#pragma once
// One value of every kind a property list holds, with the edges where a
// writer loses something, and a strict comparison of what is read back.

#include <QList>
#include <QString>
#include <QVariant>

namespace TestSupport {

struct PlistValue {
    QString key;
    QVariant given; // as a caller may hold it
    QVariant read;  // as a read gives it back
    bool xmlHolds;  // false: XML 1.0 cannot carry it, not even as a reference
};

const QList<PlistValue> &everyKindOfValue();

// The values given of every row (of those XML holds, when xmlOnly).
QVariantMap givenValues(bool xmlOnly);
// The values read back of every row (of those XML holds, when xmlOnly).
QVariantMap readValues(bool xmlOnly);

// Equal types and values, NaN equal to NaN, -0 unequal to 0; a description
// of the first difference otherwise.
QString difference(const QVariant &expected, const QVariant &actual);

} // namespace TestSupport

namespace TestSupport {

// A binary property list made object by object, written by hand so that it
// can hold what no writer makes: shared collections, any nesting. Offsets
// are four bytes wide, references two.
class BinaryList {
public:
    // Adds an object (made by the functions below); gives its reference.
    int add(const QByteArray &object);
    // The file, with the object of reference top at its top.
    QByteArray bytes(int top = 0) const;

    static QByteArray text(const QByteArray &ascii);
    static QByteArray utf16Text(const QString &text);
    static QByteArray integer(qint64 value);
    static QByteArray uid(quint8 value);
    static QByteArray array(const QList<int> &references);
    static QByteArray dictionary(const QList<std::pair<int, int>> &keysAndValues);

private:
    QList<QByteArray> m_objects;
};

// A dictionary whose key holds arrays each referring `fanOut` times to the
// next, `depth` deep: a few hundred bytes that copying every reference grows
// to fanOut^depth objects.
QByteArray sharedReferences(int fanOut, int depth, const QByteArray &key);

} // namespace TestSupport
