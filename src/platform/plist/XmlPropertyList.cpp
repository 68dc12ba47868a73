#include "platform/plist/XmlPropertyList.h"

#include <QDateTime>
#include <QXmlStreamReader>

namespace XmlPropertyList {
namespace {

class Reader {
public:
    Reader(const QByteArray &bytes, int maximumDepth) : m_xml(bytes), m_maximumDepth(maximumDepth) {}

    std::optional<QVariant> document()
    {
        if (!m_xml.readNextStartElement())
            return std::nullopt;
        std::optional<QVariant> root;
        if (m_xml.name() == QLatin1String("plist")) {
            if (!m_xml.readNextStartElement())
                return std::nullopt;
            root = value(0);
            // Exactly one value in the plist element.
            if (!root || m_xml.readNextStartElement())
                return std::nullopt;
        } else {
            root = value(0);
        }
        // Nothing but the end may follow.
        while (root && !m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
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
            while (m_xml.readNextStartElement()) {
                if (m_xml.name() != QLatin1String("key"))
                    return std::nullopt;
                const QString key = text();
                if (m_xml.hasError() || !m_xml.readNextStartElement())
                    return std::nullopt;
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                map.insert(key, std::move(*item));
            }
            return m_xml.hasError() ? std::nullopt : std::optional<QVariant>(map);
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (m_xml.readNextStartElement()) {
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                list.append(std::move(*item));
            }
            return m_xml.hasError() ? std::nullopt : std::optional<QVariant>(list);
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const bool truth = name == QLatin1String("true");
            if (!text().trimmed().isEmpty())
                return std::nullopt;
            return checked(QVariant(truth));
        }
        if (name == QLatin1String("string"))
            return checked(QVariant(text()));
        if (name == QLatin1String("integer")) {
            const QString digits = text().trimmed();
            bool ok = false;
            qint64 number = digits.toLongLong(&ok);
            if (!ok) // as libplist keeps it: unsigned, read back as the same 64 bits
                number = qint64(digits.toULongLong(&ok));
            return ok ? checked(QVariant(number)) : std::nullopt;
        }
        if (name == QLatin1String("real")) {
            bool ok = false;
            const double number = text().trimmed().toDouble(&ok);
            return ok ? checked(QVariant(number)) : std::nullopt;
        }
        if (name == QLatin1String("data")) {
            QByteArray encoded = text().toLatin1();
            encoded.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
            auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? checked(QVariant(*decoded)) : std::nullopt;
        }
        if (name == QLatin1String("date")) {
            QDateTime date = QDateTime::fromString(text().trimmed(), Qt::ISODate);
            if (!date.isValid())
                return std::nullopt;
            return checked(QVariant(date.toUTC()));
        }
        return std::nullopt;
    }

    // The text of an element that holds nothing else.
    QString text() { return m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement); }

    std::optional<QVariant> checked(QVariant value) const
    {
        if (m_xml.hasError())
            return std::nullopt;
        return value;
    }

    QXmlStreamReader m_xml;
    int m_maximumDepth;
};

void escaped(QByteArray &out, const QString &text)
{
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
        default:
            out += c;
        }
    }
}

void indent(QByteArray &out, int depth)
{
    out.append(depth, '\t');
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
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        out += "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>\n";
        return true;
    case QMetaType::Double:
        out += "<real>" + QByteArray::number(value.toDouble(), 'g', 17) + "</real>\n";
        return true;
    case QMetaType::QByteArray:
        out += "<data>" + value.toByteArray().toBase64() + "</data>\n";
        return true;
    case QMetaType::QDateTime:
        out += "<date>" + value.toDateTime().toUTC().toString(Qt::ISODate).toLatin1() + "</date>\n";
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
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
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.isEmpty()) {
            out += "<dict/>\n";
            return true;
        }
        out += "<dict>\n";
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            indent(out, depth + 1);
            out += "<key>";
            escaped(out, it.key());
            out += "</key>\n";
            if (!writeValue(out, it.value(), depth + 1, maximumDepth))
                return false;
        }
        indent(out, depth);
        out += "</dict>\n";
        return true;
    }
    default:
        out += "<string>";
        escaped(out, value.toString());
        out += "</string>\n";
        return true;
    }
}

} // namespace

std::optional<QVariant> read(const QByteArray &bytes, int maximumDepth)
{
    return Reader(bytes, maximumDepth).document();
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
