#pragma once
// The XML form of property lists, read and written in one pass: libplist's
// own XML reader and writer look every dictionary key up among the keys
// before it, which made a settings file of many keys take quadratic time
// (35 s for one write into 45 MB). Binary lists stay with libplist.

#include <QByteArray>
#include <QVariant>
#include <optional>

namespace XmlPropertyList {

// The value of an XML property list (a <plist> element holding one value),
// in the types PropertyList::read() gives; none for anything malformed, any
// unknown element, nesting deeper than maximumDepth, more than maximumText
// characters of text, or a document that declares or refers to an entity
// (a property list never needs one, and their expansion has no bound).
std::optional<QVariant> read(const QByteArray &bytes, int maximumDepth, qint64 maximumText);

// The value tree as an XML property list; empty when nested deeper than
// maximumDepth or when it holds what XML cannot carry: a character XML 1.0
// refuses even as a reference (most control characters, U+FFFE, U+FFFF, an
// unpaired surrogate), an invalid date, or a type that is no property-list
// kind.
QByteArray write(const QVariant &value, int maximumDepth);

} // namespace XmlPropertyList
