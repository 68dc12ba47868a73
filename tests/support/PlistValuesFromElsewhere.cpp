#include "PlistValuesFromElsewhere.h"

#include "platform/plist/PropertyList.h"

#include <QDateTime>

#include <limits>

namespace TestSupport {

namespace {

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xff);
}

// A marker of kind with its count, in the nibble or in an integer after it.
QByteArray marker(int kind, quint64 count)
{
    QByteArray out;
    if (count < 15) {
        out += char((kind << 4) | int(count));
        return out;
    }
    out += char((kind << 4) | 0xf);
    out += char(0x13);
    appendBigEndian(out, count, 8);
    return out;
}

} // namespace

int BinaryList::add(const QByteArray &object)
{
    m_objects.append(object);
    return int(m_objects.size() - 1);
}

QByteArray BinaryList::bytes(int top) const
{
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (const QByteArray &object : m_objects) {
        offsets.append(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        appendBigEndian(out, offset, 4);
    out += QByteArray(6, '\0');
    out += char(4); // offset size
    out += char(2); // reference size
    appendBigEndian(out, quint64(m_objects.size()), 8);
    appendBigEndian(out, quint64(top), 8);
    appendBigEndian(out, table, 8);
    return out;
}

QByteArray BinaryList::text(const QByteArray &ascii)
{
    return marker(0x5, quint64(ascii.size())) + ascii;
}

QByteArray BinaryList::utf16Text(const QString &text)
{
    QByteArray out = marker(0x6, quint64(text.size()));
    for (const QChar c : text)
        appendBigEndian(out, c.unicode(), 2);
    return out;
}

QByteArray BinaryList::integer(qint64 value)
{
    QByteArray out(1, char(0x13));
    appendBigEndian(out, quint64(value), 8);
    return out;
}

QByteArray BinaryList::uid(quint8 value)
{
    return QByteArray(1, char(0x80)) + char(value);
}

QByteArray BinaryList::array(const QList<int> &references)
{
    QByteArray out = marker(0xa, quint64(references.size()));
    for (const int reference : references)
        appendBigEndian(out, quint64(reference), 2);
    return out;
}

QByteArray BinaryList::dictionary(const QList<std::pair<int, int>> &keysAndValues)
{
    QByteArray out = marker(0xd, quint64(keysAndValues.size()));
    for (const auto &[key, value] : keysAndValues)
        appendBigEndian(out, quint64(key), 2);
    for (const auto &[key, value] : keysAndValues)
        appendBigEndian(out, quint64(value), 2);
    return out;
}

QByteArray xmlDictionary(const QByteArray &key, const QByteArray &value, const QByteArray &head)
{
    return head + "<plist version=\"1.0\"><dict><key>" + key + "</key>" + value + "</dict></plist>";
}

QByteArray binaryDictionary(const QByteArray &key, const QList<QByteArray> &objects)
{
    BinaryList list;
    list.add(BinaryList::dictionary({{1, 2}}));
    list.add(BinaryList::text(key));
    for (const QByteArray &object : objects)
        list.add(object);
    return list.bytes(0);
}

QByteArray binaryNested(const QByteArray &key, int depth)
{
    QList<QByteArray> objects;
    for (int level = 0; level < depth; ++level)
        objects.append(BinaryList::array({level + 3}));
    objects.append(BinaryList::text("bottom"));
    return binaryDictionary(key, objects);
}

QVariant nested(int depth)
{
    QVariant value = QStringLiteral("bottom");
    for (int level = 0; level < depth; ++level)
        value = QVariantList{value};
    return value;
}

QByteArray utf16(const QByteArray &latin1, bool littleEndian, bool mark)
{
    QByteArray out;
    if (mark)
        out += littleEndian ? "\xff\xfe" : "\xfe\xff";
    for (const char c : latin1) {
        out += littleEndian ? c : '\0';
        out += littleEndian ? '\0' : c;
    }
    return out;
}

QList<ListFromElsewhere> listsFromElsewhere(const QByteArray &key)
{
    using PropertyList::PreciseDate;
    const auto xml = [&key](const QByteArray &value, const QByteArray &encoding = "UTF-8") {
        return xmlDictionary(key, value, "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>");
    };
    const QDateTime seconds(QDate(2024, 5, 1), QTime(9, 30, 5), Qt::UTC);
    const QByteArray inUtf16 = xml("<string>\xe9\xe8</string>", "UTF-16");
    return {
        {"hexadecimal integer", xml("<integer>0x10</integer>"), qint64(16)},
        {"signed, spaced integer", xml("<integer>\n +42 </integer>"), qint64(42)},
        {"smallest hexadecimal", xml("<integer>-0x8000000000000000</integer>"), std::numeric_limits<qint64>::min()},
        {"largest hexadecimal", xml("<integer>0xFFFFFFFFFFFFFFFF</integer>"), std::numeric_limits<quint64>::max()},
        {"date in microseconds", xml("<date>2024-05-01T09:30:05.123456Z</date>"),
         QVariant::fromValue(PreciseDate{seconds, "123456"})},
        {"date in nanoseconds, from another zone", xml("<date>2024-05-01T11:30:05.000000001+02:00</date>"),
         QVariant::fromValue(PreciseDate{seconds, "000000001"})},
        {"date in milliseconds, padded", xml("<date>2024-05-01T09:30:05.120000Z</date>"), seconds.addMSecs(120)},
        {"a declaration inside a comment", xml("<!-- <!ENTITY e \"x\"> --><string>x</string>"), QStringLiteral("x")},
        {"a declaration inside CDATA", xml("<string><![CDATA[<!ENTITY e \"x\"> &e;]]></string>"),
         QStringLiteral("<!ENTITY e \"x\"> &e;")},
        {"a keyed archive's reference, in XML", xml("<dict><key>CF$UID</key><integer>3</integer></dict>"),
         QVariantMap{{"CF$UID", qint64(3)}}},
        {"US-ASCII", xml("<string>plain</string>", "US-ASCII"), QStringLiteral("plain")},
        {"ascii", xml("<string>plain</string>", "ascii"), QStringLiteral("plain")},
        {"ISO-8859-1", xml("<string>\xe9\xa4</string>", "ISO-8859-1"), QStringLiteral("é¤")},
        {"ISO-8859-15", xml("<string>\xe9\xa4\xbd</string>", "ISO-8859-15"), QStringLiteral("é€œ")},
        {"windows-1252", xml("<string>\xe9\x80\x92\x81</string>", "windows-1252"), QStringLiteral("é€’\u0081")},
        {"UTF-8 with a byte order mark", "\xef\xbb\xbf" + xml("<string>\xc3\xa9</string>"), QStringLiteral("é")},
        {"UTF-16, little end first", utf16(inUtf16, true, true), QStringLiteral("éè")},
        {"UTF-16, big end first", utf16(inUtf16, false, true), QStringLiteral("éè")},
        {"UTF-16 without a mark", utf16(inUtf16, false, false), QStringLiteral("éè")},
        {"binary UID", binaryDictionary(key, {BinaryList::uid(7)}), QVariant::fromValue(PropertyList::Uid{7})},
        {"binary UTF-16 text", binaryDictionary(key, {BinaryList::utf16Text(QStringLiteral("é😀"))}),
         QStringLiteral("é😀")},
        {"binary, nested 70 deep", binaryNested(key, 70), nested(70)},
    };
}

QList<std::pair<const char *, QByteArray>> declinedLists(const QByteArray &key)
{
    const auto xml = [&key](const QByteArray &value, const QByteArray &encoding = "UTF-8") {
        return xmlDictionary(key, value, "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>");
    };
    QList<std::pair<const char *, QByteArray>> all{
        {"a document type's internal subset",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ATTLIST plist version CDATA \"1.0\">]><plist><dict><key>" + key
             + "</key><string>x</string></dict></plist>"},
        {"an entity declared in the internal subset",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict><key>" + key
             + "</key><string>&e;</string></dict></plist>"},
        {"an undeclared entity between elements",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>&e;<key>" + key + "</key><string>x</string></dict></plist>"},
        {"an attribute on a value", xml("<string xml:space=\"preserve\">x</string>")},
        {"a namespace on plist",
         "<?xml version=\"1.0\"?><plist version=\"1.0\" xmlns=\"urn:x\"><dict><key>" + key
             + "</key><string>x</string></dict></plist>"},
        {"a second version",
         "<?xml version=\"1.0\"?><plist version=\"1.0\" version=\"1.0\"><dict><key>" + key
             + "</key><string>x</string></dict></plist>"},
        {"an encoding not decoded here", xml("<string>x</string>", "Shift_JIS")},
        {"an integer past 64 bits", xml("<integer>0x10000000000000000</integer>")},
        {"a negative integer past 64 bits", xml("<integer>-9223372036854775809</integer>")},
        {"XML nested 600 deep", xml(QByteArray("<array>").repeated(600) + QByteArray("</array>").repeated(600))},
        {"binary nested 600 deep", binaryNested(key, 600)},
        {"binary text holding NUL", binaryDictionary(key, {BinaryList::text(QByteArray("a\0b", 3))})},
        {"binary UTF-16 text holding NUL", binaryDictionary(key, {BinaryList::utf16Text(QString(QChar(0)) + "x")})},
        {"binary key holding NUL", [&key] {
             BinaryList list;
             list.add(BinaryList::dictionary({{1, 2}, {3, 2}}));
             list.add(BinaryList::text(key));
             list.add(BinaryList::text("v"));
             list.add(BinaryList::text(QByteArray("k\0", 2)));
             return list.bytes();
         }()},
        {"a reference cycle", binaryDictionary(key, {BinaryList::array({3}), BinaryList::array({2})})},
    };
    all += hostileLists(key);
    return all;
}

QList<std::pair<const char *, QByteArray>> hostileLists(const QByteArray &key)
{
    QByteArray attributes = "<?xml version=\"1.0\"?><plist version=\"1.0\"";
    for (int i = 0; i < 160000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"x\"";
    attributes += "><dict><key>" + key + "</key><string>x</string></dict></plist>";
    // Each string element gets every declared attribute by default.
    QByteArray declarations = "<?xml version=\"1.0\"?><!DOCTYPE plist [";
    for (int i = 0; i < 30000; ++i)
        declarations += "<!ATTLIST string a" + QByteArray::number(i) + " CDATA \"x\">";
    declarations += "]><plist version=\"1.0\"><dict><key>" + key + "</key><array>"
                    + QByteArray("<string>x</string>").repeated(30000) + "</array></dict></plist>";
    QByteArray namespaces = "<?xml version=\"1.0\"?><plist version=\"1.0\"";
    for (int i = 0; i < 100000; ++i)
        namespaces += " xmlns:n" + QByteArray::number(i) + "=\"urn:n" + QByteArray::number(i) + "\"";
    namespaces += "><dict><key>" + key + "</key><string>x</string></dict></plist>";
    return {
        {"160,000 attributes", attributes},
        {"30,000 attribute declarations", declarations},
        {"100,000 namespaces", namespaces},
        {"shared references, four times 12 deep", sharedReferences(4, 12, key)},
        {"shared references, twice 22 deep", sharedReferences(2, 22, key)},
    };
}

QByteArray sharedReferences(int fanOut, int depth, const QByteArray &key)
{
    BinaryList list;
    list.add(BinaryList::dictionary({{1, 2}}));
    list.add(BinaryList::text(key));
    for (int level = 0; level < depth; ++level)
        list.add(BinaryList::array(QList<int>(fanOut, level + 3)));
    list.add(BinaryList::text("bottom"));
    return list.bytes(0);
}

} // namespace TestSupport
