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
        readOnly,         // a dictionary read safely that cannot be written back as it was read: an
                          // encoding decoded only by the system's converter, or a value this reader
                          // cannot hold as stored (an integer past 64 bits, a binary text with NUL);
                          // value holds every other key of the top dictionary, exactly as stored
        declined,         // in a property list's form, but not taken: an entity or a document type's
                          // internal subset, an attribute but plist's version, an encoding it cannot
                          // decode, what it cannot read (a list being written, a kind it does not
                          // know), or past one of its limits (size, depth, cost)
        notPropertyList,  // in neither form: no "bplist" and no markup at the start
    } outcome = notPropertyList;
    QVariant value;
};

} // namespace PropertyList
