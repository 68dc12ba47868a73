#pragma once
// The text of an XML document, decoded here rather than by the XML reader so
// that the text checked before parsing is the very text parsed.

#include <QByteArray>
#include <QString>

namespace XmlEncoding {

struct Text {
    enum Outcome {
        decoded,         // text holds the document
        decodedToRead,   // text holds it as the system's converter decoded a named encoding that
                         // is not checked here: to be read, never written back in its stead
        unknownEncoding, // the declaration names an encoding not decoded here
        invalid,         // bytes that are not valid in the document's encoding
    } outcome = invalid;
    QString text;
};

// A byte order mark or the form of the first character names the encoding;
// else the XML declaration does, UTF-8 when it names none. Decoded here:
// UTF-8, UTF-16 and UTF-32 in either order, US-ASCII, ISO-8859-1,
// ISO-8859-15 and windows-1252. Any other encoding the system's converter
// knows by name is decoded by it, for reading only.
Text decode(const QByteArray &bytes);

} // namespace XmlEncoding
