#include "platform/plist/XmlPropertyList.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringConverter>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace XmlPropertyList {
namespace {

// The encoding the XML declaration names, UTF-8 when it names none; none
// for a name not known here.
std::optional<QStringConverter::Encoding> declaredEncoding(const QByteArray &bytes)
{
    static const QRegularExpression declaration(QStringLiteral(R"(^<\?xml\s[^>]*\bencoding\s*=\s*["']([^"']*)["'])"));
    const auto match = declaration.match(QString::fromLatin1(bytes.left(256)));
    if (!match.hasMatch())
        return QStringConverter::Utf8;
    return QStringConverter::encodingForName(match.captured(1).toLatin1().constData());
}

// The document as text, decoded here rather than by the XML reader, so that
// the text checked for entity declarations is the very text parsed. A byte
// order mark or the form of the first character names the encoding; else
// the XML declaration does. None when the bytes are not valid in it.
std::optional<QString> decoded(const QByteArray &bytes)
{
    auto encoding = QStringConverter::encodingForData(bytes, u'<');
    if (!encoding)
        encoding = declaredEncoding(bytes);
    if (!encoding)
        return std::nullopt;
    QStringDecoder decoder(*encoding);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

class Reader {
public:
    Reader(const QString &text, int maximumDepth, qint64 maximumText)
        : m_xml(text), m_maximumDepth(maximumDepth), m_textLeft(maximumText)
    {
    }

    std::optional<QVariant> document()
    {
        if (!nextStartElement())
            return std::nullopt;
        std::optional<QVariant> root;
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
            if (m_xml.isStartElement() || m_xml.isEntityReference())
                return std::nullopt;
        }
        if (!root || m_xml.hasError())
            return std::nullopt;
        return root;
    }

private:
    // The value whose start element was just read; afterwards its end
    // element has been read.
    std::optional<QVariant> value(int depth)
    {
        if (depth > m_maximumDepth)
            return std::nullopt;
        const QStringView name = m_xml.name();
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (nextStartElement()) {
                if (m_xml.name() != QLatin1String("key"))
                    return std::nullopt;
                const auto key = text();
                if (!key || !nextStartElement())
                    return std::nullopt;
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                map.insert(*key, std::move(*item));
            }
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
        const auto content = text();
        if (!content)
            return std::nullopt;
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            if (!content->trimmed().isEmpty())
                return std::nullopt;
            return QVariant(name == QLatin1String("true"));
        }
        if (name == QLatin1String("string"))
            return QVariant(*content);
        if (name == QLatin1String("integer"))
            return integer(content->trimmed());
        if (name == QLatin1String("real"))
            return real(content->trimmed());
        if (name == QLatin1String("data")) {
            QByteArray encoded = content->toLatin1();
            encoded.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
            auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? std::optional<QVariant>(*decoded) : std::nullopt;
        }
        if (name == QLatin1String("date")) {
            const QDateTime date = QDateTime::fromString(content->trimmed(), Qt::ISODate);
            return date.isValid() ? std::optional<QVariant>(date.toUTC()) : std::nullopt;
        }
        return std::nullopt;
    }

    // Signed when it fits, else unsigned: the whole 64-bit range of both.
    static std::optional<QVariant> integer(const QString &digits)
    {
        bool ok = false;
        const qint64 number = digits.toLongLong(&ok);
        if (ok)
            return QVariant(number);
        const quint64 large = digits.toULongLong(&ok);
        return ok ? std::optional<QVariant>(large) : std::nullopt;
    }

    static std::optional<QVariant> real(const QString &digits)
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
                m_textLeft -= m_xml.text().size();
                if (m_textLeft < 0)
                    return std::nullopt;
                result += m_xml.text();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EndElement:
                return result;
            default:
                return std::nullopt;
            }
        }
    }

    QXmlStreamReader m_xml;
    int m_maximumDepth;
    qint64 m_textLeft;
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

bool writeValue(QByteArray &out, const QVariant &value, int depth, int maximumDepth);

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

bool writeValue(QByteArray &out, const QVariant &value, int depth, int maximumDepth)
{
    if (depth > maximumDepth)
        return false;
    indent(out, depth);
    switch (value.typeId()) {
    case QMetaType::Bool:
        out += value.toBool() ? "<true/>\n" : "<false/>\n";
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
        out += "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>\n";
        return true;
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
    case QMetaType::QVariantHash:
        return writeDictionary(out, value.toMap(), depth, maximumDepth);
    default:
        return false;
    }
}

} // namespace

std::optional<QVariant> read(const QByteArray &bytes, int maximumDepth, qint64 maximumText)
{
    const auto text = decoded(bytes);
    // Refused before anything is parsed: the XML reader expands a parameter
    // entity while it reads the declarations, before any check of ours.
    if (!text || text->contains(QLatin1String("<!ENTITY")))
        return std::nullopt;
    return Reader(*text, maximumDepth, maximumText).document();
}

QByteArray write(const QVariant &value, int maximumDepth)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    if (!writeValue(out, value, 0, maximumDepth))
        return {};
    out += "</plist>\n";
    return out;
}

} // namespace XmlPropertyList
