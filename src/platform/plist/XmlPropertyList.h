#pragma once
// The XML form of property lists, read and written in one pass: libplist's
// own XML reader and writer look every dictionary key up among the keys
// before it, which made a settings file of many keys take quadratic time
// (35 s for one write into 45 MB). Binary lists stay with libplist.

#include "platform/plist/PropertyListValues.h"

#include <QByteArray>
#include <QVariant>

namespace XmlPropertyList {

// The value of an XML property list (a <plist> element holding one value),
// in the types PropertyList::read() gives. Declined: nesting deeper than
// maximumDepth, more than maximumText characters of text, an encoding not
// decoded here, and what XmlMarkup declines (an entity's expansion,
// attributes and declarations have no bound in the XML reader). Read only:
// a top dictionary one of whose values holds an integer beyond 64 bits (that
// value left out; anywhere else such an integer is declined), and a document
// only the system's converter decoded. Anything malformed or any unknown
// element is no property list here.
PropertyList::Reading read(const QByteArray &bytes, int maximumDepth, qint64 maximumText);

// The value tree as an XML property list; empty when nested deeper than
// maximumDepth or when it holds what XML cannot carry: a character XML 1.0
// refuses even as a reference (most control characters, U+FFFE, U+FFFF, an
// unpaired surrogate), an invalid date, a UID (binary lists only), or a type
// that is no property-list kind.
QByteArray write(const QVariant &value, int maximumDepth);

} // namespace XmlPropertyList
