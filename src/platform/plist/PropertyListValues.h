#pragma once
// The values a property-list read gives beyond Qt's own types, and what the
// read found: shared by the reader of each form.

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

namespace PropertyList {

// A keyed archive's reference to another object (binary lists only).
struct Uid {
    quint64 value = 0;
    friend bool operator==(const Uid &, const Uid &) = default;
};

// A date whose fraction of a second is finer than QDateTime holds: the whole
// seconds in UTC and the fraction's decimal digits, without trailing zeros.
struct PreciseDate {
    QDateTime wholeSeconds;
    QByteArray fraction;
    friend bool operator==(const PreciseDate &, const PreciseDate &) = default;
};

// What reading a property list found.
struct Reading {
    enum Outcome {
        valid,            // a property list, its value in value
        declined,         // a list, or perhaps one, that this reader will not take: an entity or a
                          // document type's internal subset, an attribute but plist's version, an
                          // encoding it cannot decode, a value it cannot write back as it was
                          // read, or past one of its limits (size, depth, objects)
        notPropertyList,  // neither form of property list
    } outcome = notPropertyList;
    QVariant value;
};

} // namespace PropertyList
