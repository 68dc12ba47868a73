#include "platform/plist/XmlEncoding.h"

#include <QRegularExpression>
#include <QStringConverter>

#include <array>
#include <optional>

namespace XmlEncoding {
namespace {

enum class SingleByte { ascii, latin1, latin9, windows1252 };

// Names as the usual registries spell them, compared without case.
std::optional<SingleByte> singleByteEncoding(const QByteArray &name)
{
    static const std::pair<const char *, SingleByte> names[] = {
        {"us-ascii", SingleByte::ascii},         {"ascii", SingleByte::ascii},
        {"iso-8859-1", SingleByte::latin1},      {"iso_8859-1", SingleByte::latin1},
        {"latin1", SingleByte::latin1},          {"latin-1", SingleByte::latin1},
        {"iso-8859-15", SingleByte::latin9},     {"iso_8859-15", SingleByte::latin9},
        {"latin-9", SingleByte::latin9},         {"latin9", SingleByte::latin9},
        {"windows-1252", SingleByte::windows1252}, {"cp1252", SingleByte::windows1252},
    };
    const QByteArray lower = name.toLower();
    for (const auto &[known, encoding] : names)
        if (lower == known)
            return encoding;
    return std::nullopt;
}

// The characters of 0x80 to 0x9f in windows-1252; the five it leaves
// undefined stay the control characters of those numbers.
constexpr std::array<char16_t, 32> windows1252High{
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

// The eight places where ISO-8859-15 differs from ISO-8859-1.
char16_t latin9(unsigned char byte)
{
    switch (byte) {
    case 0xa4: return 0x20ac;
    case 0xa6: return 0x0160;
    case 0xa8: return 0x0161;
    case 0xb4: return 0x017d;
    case 0xb8: return 0x017e;
    case 0xbc: return 0x0152;
    case 0xbd: return 0x0153;
    case 0xbe: return 0x0178;
    default: return byte;
    }
}

Text decodeSingleByte(const QByteArray &bytes, SingleByte encoding)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (encoding) {
        case SingleByte::ascii:
            if (byte >= 0x80)
                return {Text::invalid, {}};
            *out++ = byte;
            break;
        case SingleByte::latin1:
            *out++ = byte;
            break;
        case SingleByte::latin9:
            *out++ = latin9(byte);
            break;
        case SingleByte::windows1252:
            *out++ = byte >= 0x80 && byte < 0xa0 ? windows1252High[byte - 0x80] : byte;
            break;
        }
    }
    return {Text::decoded, text};
}

// The name in the XML declaration at the very start; empty when none.
QByteArray declaredEncoding(const QByteArray &bytes)
{
    static const QRegularExpression declaration(QStringLiteral(R"(^<\?xml\s[^>]*\bencoding\s*=\s*["']([^"']*)["'])"));
    const auto match = declaration.match(QString::fromLatin1(bytes.left(256)));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

Text decodeWith(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {Text::invalid, {}};
    return {Text::decoded, text};
}

} // namespace

Text decode(const QByteArray &bytes)
{
    if (const auto shown = QStringConverter::encodingForData(bytes, u'<'))
        return decodeWith(bytes, *shown);
    const QByteArray name = declaredEncoding(bytes);
    if (name.isEmpty())
        return decodeWith(bytes, QStringConverter::Utf8);
    if (const auto single = singleByteEncoding(name))
        return decodeSingleByte(bytes, *single);
    const auto named = QStringConverter::encodingForName(name.constData());
    // "System" would read the document in whatever the machine's locale is.
    if (named && *named == QStringConverter::System)
        return {Text::unknownEncoding, {}};
    if (named)
        return decodeWith(bytes, *named);
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        return {Text::unknownEncoding, {}};
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {Text::invalid, {}};
    return {Text::decodedToRead, text};
}

} // namespace XmlEncoding
