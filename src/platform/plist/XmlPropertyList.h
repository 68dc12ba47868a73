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
// unknown element, or nesting deeper than maximumDepth.
std::optional<QVariant> read(const QByteArray &bytes, int maximumDepth);

// The value tree as an XML property list; empty when nested deeper than
// maximumDepth.
QByteArray write(const QVariant &value, int maximumDepth);

} // namespace XmlPropertyList
