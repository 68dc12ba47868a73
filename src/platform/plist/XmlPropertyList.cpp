/*
 * Turns the XML text of a property list into a tree of QVariants and such a tree back into XML.
 * Reading decodes the bytes, has the markup checked, and then lets Reader pull tokens from one
 * QXmlStreamReader, so each of its methods starts where the previous one left the stream. Inside
 * Reader a failure travels up as an empty optional, while the flags m_declined, m_cut and
 * m_leftOut tell document() which outcome to report. Writing recurses from writeValue() into the
 * two container writers and back, appending to one buffer that write() drops when any step returns
 * false.
 */
#include "platform/plist/XmlPropertyList.h"

#include "platform/plist/XmlEncoding.h"
#include "platform/plist/XmlMarkup.h"

#include <QDateTime>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>

namespace XmlPropertyList {
namespace {

// Signed when it fits, else unsigned: the whole 64-bit range of both, in
// decimal or in hexadecimal after 0x, with a sign or without. Beyond that
// range a number is declined: there is nothing to hold it.
enum class Number { read, malformed, outOfRange };

// Gives -1 for a character that is no digit in the base: 'f' is 15 in base 16 but -1 in base 10.
int digitValue(char16_t c, int base)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Collects the magnitude unsigned and applies the sign at the end. The sign comes before the 0x
// prefix, so "-0x10" gives -16. On a result other than read, out is left as it was.
Number integer(QStringView digits, QVariant &out)
{
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1StringView("0x")) || digits.startsWith(QLatin1StringView("0X"))) {
        base = 16;
        digits = digits.sliced(2);
    }
    // Catches an empty text as well as a sign or a 0x with nothing after it.
    if (digits.isEmpty())
        return Number::malformed;
    quint64 magnitude = 0;
    bool overflow = false;
    for (const QChar c : digits) {
        const int digit = digitValue(c.unicode(), base);
        if (digit < 0)
            return Number::malformed;
        // Tested before the multiplication, which would wrap. For a last digit of 5 the bound is
        // 1844674407370955161, so 18446744073709551615 still fits; for a last digit of 6 it is one
        // less, and the same leading digits overflow. The loop goes on after an overflow so that a
        // bad character further on still makes the number malformed rather than out of range.
        if (magnitude > (std::numeric_limits<quint64>::max() - quint64(digit)) / quint64(base))
            overflow = true;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    constexpr quint64 signedMax = quint64(std::numeric_limits<qint64>::max());
    if (overflow || (negative && magnitude > signedMax + 1))
        return Number::outOfRange;
    // The magnitude 9223372036854775808 has no positive qint64 to negate, so the minimum is
    // assigned directly.
    if (negative)
        out = magnitude == signedMax + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    else if (magnitude <= signedMax)
        out = qint64(magnitude);
    else
        out = magnitude;
    return Number::read;
}

std::optional<QVariant> real(const QString &digits)
{
    const QString lower = digits.toLower();
    if (lower == QLatin1String("+infinity") || lower == QLatin1String("infinity"))
        return QVariant(std::numeric_limits<double>::infinity());
    if (lower == QLatin1String("-infinity"))
        return QVariant(-std::numeric_limits<double>::infinity());
    bool ok = false;
    const double number = digits.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // Qt reads "-0" as 0.
    return QVariant(number == 0 && digits.startsWith(QLatin1Char('-')) ? -0.0 : number);
}

// An ISO 8601 date. A fraction of whole milliseconds gives a QDateTime, a
// finer one a PreciseDate that keeps every digit.
std::optional<QVariant> date(const QString &text)
{
    // yyyy-MM-ddTHH:mm:ss, then perhaps a fraction
    constexpr qsizetype wholeLength = 19;
    QString whole = text;
    QByteArray fraction;
    // Splits "2024-01-02T03:04:05.25Z" into the whole "2024-01-02T03:04:05Z" and the fraction
    // "25", keeping the zone with the whole part so that it still counts in the conversion to UTC.
    if (text.size() > wholeLength + 1 && text[wholeLength] == u'.') {
        qsizetype end = wholeLength + 1;
        // isDigit() also accepts digits of other scripts; the bound of 0x80 keeps the fraction to
        // ASCII, which toLatin1() carries unchanged.
        while (end < text.size() && text[end].isDigit() && text[end].unicode() < 0x80)
            ++end;
        if (end == wholeLength + 1)
            return std::nullopt;
        fraction = text.sliced(wholeLength + 1, end - wholeLength - 1).toLatin1();
        whole = text.left(wholeLength) + text.sliced(end);
        // Trailing zeros carry no value. Without them ".1230000" has three digits and fits a
        // QDateTime, and ".000" becomes an empty fraction.
        while (fraction.endsWith('0'))
            fraction.chop(1);
    }
    QDateTime seconds = QDateTime::fromString(whole, Qt::ISODate);
    // The fraction was cut off above, so milliseconds here mean that Qt found another one in the
    // text, which is refused.
    if (!seconds.isValid() || seconds.time().msec() != 0)
        return std::nullopt;
    seconds = seconds.toUTC();
    // Padding on the right turns digits into milliseconds: "5" becomes "500", "05" becomes "050",
    // thus 50, and an empty fraction adds 0.
    if (fraction.size() <= 3)
        return QVariant(seconds.addMSecs(fraction.leftJustified(3, '0').toInt()));
    return QVariant::fromValue(PropertyList::PreciseDate{seconds, fraction});
}

// Reads one document, once: the stream only moves forward and the flags and the remaining text are
// not reset between documents.
class Reader {
public:
    Reader(const QString &text, int maximumDepth, qint64 maximumText)
        : m_xml(text), m_maximumDepth(maximumDepth), m_textLeft(maximumText)
    {
    }

    // A root alone is not enough: the stream may have failed after it, or m_cut may still be set
    // because the unholdable integer was the root itself or lay in a root array. Whatever fails
    // without m_declined or m_cut counts as no property list.
    PropertyList::Reading document()
    {
        auto root = topValue();
        if (root && !m_xml.hasError() && !m_cut)
            return {m_leftOut ? PropertyList::Reading::readOnly : PropertyList::Reading::valid, std::move(*root)};
        return {m_declined || m_cut ? PropertyList::Reading::declined : PropertyList::Reading::notPropertyList, {}};
    }

private:
    std::optional<QVariant> topValue()
    {
        if (!nextStartElement())
            return std::nullopt;
        std::optional<QVariant> root;
        // The plist element is optional: a document whose root is itself a value is read the same
        // way. An empty plist element fails, since no start element follows.
        if (m_xml.name() == QLatin1String("plist")) {
            if (!nextStartElement())
                return std::nullopt;
            root = value(0);
            // Exactly one value in the plist element.
            if (!root || nextStartElement())
                return std::nullopt;
        } else {
            root = value(0);
        }
        // Nothing but the end may follow.
        while (root && !m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
                return std::nullopt;
            if (m_xml.isEntityReference())
                return decline();
        }
        return root;
    }

    // Returns the empty optional so that a caller can fail and record the reason in one statement;
    // without the flag the document would be reported as no property list.
    std::optional<QVariant> decline()
    {
        m_declined = true;
        return std::nullopt;
    }

    // The value whose start element was just read; afterwards its end
    // element has been read.
    std::optional<QVariant> value(int depth)
    {
        // The top value has depth 0 and plain values count too. With a maximum of 1, the items of
        // a top array are read, but an item of an array inside it is declined. This also bounds
        // the recursion.
        if (depth > m_maximumDepth)
            return decline();
        const QStringView name = m_xml.name();
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (nextStartElement()) {
                if (m_xml.name() != QLatin1String("key"))
                    return std::nullopt;
                // text() consumes the key's end element, so the next start element has to be the
                // value. A key followed by the end of the dictionary is refused.
                const auto key = text();
                if (!key || !nextStartElement())
                    return std::nullopt;
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                // A value of the top dictionary that cannot be held as
                // stored is left out; the rest is read.
                if (depth == 0 && m_cut) {
                    // The mark may come from deep inside the item: if "a" holds an array with one
                    // integer beyond 64 bits, the whole of "a" is dropped. Clearing m_cut lets the
                    // following keys be kept; m_leftOut remembers the loss for document().
                    m_cut = false;
                    m_leftOut = true;
                    continue;
                }
                // A repeated key replaces the value stored earlier, so the last one wins.
                map.insert(*key, std::move(*item));
            }
            // nextStartElement() returns false at an error as well as at the end element, so only
            // hasError() tells a finished dictionary from a broken one.
            return m_xml.hasError() ? std::nullopt : std::optional<QVariant>(map);
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (nextStartElement()) {
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                list.append(std::move(*item));
            }
            return m_xml.hasError() ? std::nullopt : std::optional<QVariant>(list);
        }
        // Copied because name is a view into the stream reader's own storage, which does not
        // outlast the next token, and text() reads on.
        const QString element = name.toString();
        const auto content = text();
        if (!content)
            return std::nullopt;
        if (element == QLatin1String("true") || element == QLatin1String("false")) {
            // An element written as <true/> arrives as a start and an end token, so its content is
            // empty; white space between separate tags is accepted too.
            if (!content->trimmed().isEmpty())
                return std::nullopt;
            return QVariant(element == QLatin1String("true"));
        }
        if (element == QLatin1String("string"))
            return QVariant(*content);
        if (element == QLatin1String("integer")) {
            QVariant number;
            switch (integer(content->trimmed(), number)) {
            case Number::read:
                return number;
            case Number::outOfRange:
                // Returns a null value instead of failing, so that the stream moves on to the
                // following items. The enclosing top dictionary or document() must look at m_cut
                // before using the result.
                m_cut = true;
                return QVariant();
            case Number::malformed:
                return std::nullopt;
            }
        }
        if (element == QLatin1String("real"))
            return real(content->trimmed());
        if (element == QLatin1String("data")) {
            QByteArray encoded = content->toLatin1();
            // Line breaks and indentation are usual inside data, but the strict decoding below
            // would stop at them. A character outside Latin-1 has become '?' by now, which is not
            // in the Base64 alphabet and makes the decoding fail.
            encoded.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
            auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? std::optional<QVariant>(*decoded) : std::nullopt;
        }
        if (element == QLatin1String("date"))
            return date(content->trimmed());
        return std::nullopt;
    }

    // The next start element inside the current one; false at its end, at
    // an error, and at an entity reference (one left undeclared reads as
    // nothing otherwise).
    bool nextStartElement()
    {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
                return false;
            case QXmlStreamReader::EntityReference:
                decline();
                // False alone would look like the ordinary end of the element. The raised error
                // makes the hasError() tests in value() and document() reject what was gathered so
                // far, and atEnd() true from then on.
                m_xml.raiseError(QStringLiteral("entity reference"));
                return false;
            default:
                break;
            }
        }
        return false;
    }

    // The text of an element that holds nothing else, counted against the
    // limit on text; none for an element or an entity reference inside.
    std::optional<QString> text()
    {
        QString result;
        for (;;) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::Characters:
                // The allowance is shared by the whole document, keys included, and is taken off
                // before the piece is appended, so the strings gathered here cannot grow past it.
                m_textLeft -= m_xml.text().size();
                if (m_textLeft < 0) {
                    m_declined = true;
                    return std::nullopt;
                }
                result += m_xml.text();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EndElement:
                return result;
            case QXmlStreamReader::EntityReference:
                m_declined = true;
                return std::nullopt;
            // A child element or an error in the stream ends up here; neither is declined, so the
            // document counts as no property list.
            default:
                return std::nullopt;
            }
        }
    }

    QXmlStreamReader m_xml;
    int m_maximumDepth;
    qint64 m_textLeft;
    bool m_declined = false;
    bool m_cut = false;     // a value read cannot be held as stored
    bool m_leftOut = false; // such a value was left out of the top dictionary
};

// What XML 1.0 can hold (also as a character reference): tab, line feed,
// carriage return and everything from U+0020 on, but for the surrogates
// standing alone and U+FFFE and U+FFFF.
bool holdsOnlyXmlCharacters(const QString &text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        if (c == 0xfffe || c == 0xffff)
            return false;
        // A proper pair is stepped over as a whole, so a surrogate that reaches the test below
        // stands alone: a high one at the end of the text, a high one before something else, or a
        // low one with no high one before it.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(c))
            return false;
    }
    return true;
}

// The text escaped for element content; false when XML cannot hold it. A
// carriage return goes as a reference: the reader turns a raw one, and CR LF,
// into a line feed.
bool escaped(QByteArray &out, const QString &text)
{
    if (!holdsOnlyXmlCharacters(text))
        return false;
    const QByteArray utf8 = text.toUtf8();
    // Going byte by byte is sound because UTF-8 encodes characters beyond ASCII with bytes of 0x80
    // and up, which never equal one of the characters replaced here.
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return true;
}

// Seventeen significant digits are enough to get the same double back: 0.1 is written as
// 0.10000000000000001. Both zeros compare equal to 0, so the sign bit has to be asked for to keep
// -0.0.
QByteArray realText(double number)
{
    if (std::isnan(number))
        return "nan";
    if (std::isinf(number))
        return number > 0 ? "+infinity" : "-infinity";
    if (number == 0)
        return std::signbit(number) ? "-0.0" : "0.0";
    return QByteArray::number(number, 'g', 17);
}

void indent(QByteArray &out, int depth)
{
    out.append(depth, '\t');
}

// Declared ahead because the container writers below call it and it calls them.
bool writeValue(QByteArray &out, const QVariant &value, int depth, int maximumDepth);

// Expects the indentation of the opening tag to be in the buffer already, as writeValue() puts it
// there. Each key and each value gets a line one level deeper, in the key order of the map.
bool writeDictionary(QByteArray &out, const QVariantMap &map, int depth, int maximumDepth)
{
    if (map.isEmpty()) {
        out += "<dict/>\n";
        return true;
    }
    out += "<dict>\n";
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        indent(out, depth + 1);
        out += "<key>";
        if (!escaped(out, it.key()))
            return false;
        out += "</key>\n";
        if (!writeValue(out, it.value(), depth + 1, maximumDepth))
            return false;
    }
    indent(out, depth);
    out += "</dict>\n";
    return true;
}

bool writeArray(QByteArray &out, const QVariantList &list, int depth, int maximumDepth)
{
    if (list.isEmpty()) {
        out += "<array/>\n";
        return true;
    }
    out += "<array>\n";
    for (const QVariant &item : list)
        if (!writeValue(out, item, depth + 1, maximumDepth))
            return false;
    indent(out, depth);
    out += "</array>\n";
    return true;
}

// Writes one value with its indentation and line end. After false the buffer holds a partial
// element and is of no further use.
bool writeValue(QByteArray &out, const QVariant &value, int depth, int maximumDepth)
{
    if (depth > maximumDepth)
        return false;
    indent(out, depth);
    // Compared before the switch because the id of a type that is not built into Qt is given at
    // run time and cannot be a case label.
    if (value.metaType() == QMetaType::fromType<PropertyList::PreciseDate>()) {
        const auto date = value.value<PropertyList::PreciseDate>();
        const QDateTime seconds = date.wholeSeconds.toUTC();
        // The fraction goes into the XML unescaped, so it must be digits alone. Milliseconds in
        // wholeSeconds are refused because the format below would drop them.
        if (!seconds.isValid() || seconds.time().msec() != 0 || date.fraction.isEmpty()
            || !std::all_of(date.fraction.cbegin(), date.fraction.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        out += "<date>" + seconds.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '.' + date.fraction
               + "Z</date>\n";
        return true;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        out += value.toBool() ? "<true/>\n" : "<false/>\n";
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
        out += "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>\n";
        return true;
    // Kept apart from the signed types: 18446744073709551615, which the reader can produce, would
    // not survive toLongLong().
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        out += "<integer>" + QByteArray::number(value.toULongLong()) + "</integer>\n";
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        out += "<real>" + realText(value.toDouble()) + "</real>\n";
        return true;
    case QMetaType::QByteArray:
        out += "<data>" + value.toByteArray().toBase64() + "</data>\n";
        return true;
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime().toUTC();
        if (!date.isValid())
            return false;
        // Whole seconds as every reader expects them; a fraction only where
        // there is one.
        const QString text = date.toString(date.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
        // Reads the text back to catch a date this form cannot express, such as a year past 9999.
        if (QDateTime::fromString(text, Qt::ISODate) != date)
            return false;
        out += "<date>" + text.toLatin1() + "</date>\n";
        return true;
    }
    case QMetaType::QString:
        out += "<string>";
        if (!escaped(out, value.toString()))
            return false;
        out += "</string>\n";
        return true;
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return writeArray(out, value.toList(), depth, maximumDepth);
    case QMetaType::QVariantMap:
    // The conversion to a map puts the unordered keys of a hash in order, so equal hashes give
    // equal text.
    case QMetaType::QVariantHash:
        return writeDictionary(out, value.toMap(), depth, maximumDepth);
    // A null QVariant lands here too, so a single one anywhere in the tree makes the whole write
    // fail.
    default:
        return false;
    }
}

} // namespace

PropertyList::Reading read(const QByteArray &bytes, int maximumDepth, qint64 maximumText)
{
    using PropertyList::Reading;
    const auto text = XmlEncoding::decode(bytes);
    if (text.outcome == XmlEncoding::Text::unknownEncoding)
        return {Reading::declined, {}};
    if (text.outcome == XmlEncoding::Text::invalid)
        return {Reading::notPropertyList, {}};
    // Checked before anything is parsed: the XML reader expands a parameter
    // entity while it reads the declarations, before any check of ours.
    switch (XmlMarkup::check(text.text)) {
    case XmlMarkup::Verdict::declined:
        return {Reading::declined, {}};
    case XmlMarkup::Verdict::malformed:
        return {Reading::notPropertyList, {}};
    case XmlMarkup::Verdict::plain:
        break;
    }
    Reading reading = Reader(text.text, maximumDepth, maximumText).document();
    // Only a valid reading is lowered to read only; the other outcomes stand as Reader gave them.
    if (reading.outcome == Reading::valid && text.outcome == XmlEncoding::Text::decodedToRead)
        reading.outcome = Reading::readOnly;
    return reading;
}

QByteArray write(const QVariant &value, int maximumDepth)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    // The partial text is dropped on failure, so a caller gets a whole document or an empty array.
    if (!writeValue(out, value, 0, maximumDepth))
        return {};
    out += "</plist>\n";
    return out;
}

} // namespace XmlPropertyList
