#pragma once
// One value of every kind a property list holds, with the edges where a
// writer loses something, and a strict comparison of what is read back.

#include <QList>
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
