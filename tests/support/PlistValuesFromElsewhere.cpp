/*
 * Puts together property list bytes by hand, binary and XML, and pairs them with a label and, for
 * lists meant to be read, the expected value. BinaryList keeps encoded objects in the order they
 * are added; add returns an object's index, and bytes writes header, objects, offset table and
 * trailer. References between objects are those indexes, often written before their target is
 * added, so the order of add calls must match the numbers used. The helpers for nested, shared and
 * costly lists rest on the same numbering.
 */
#include "PlistValuesFromElsewhere.h"

#include "platform/plist/BinaryListCheck.h"
#include "platform/plist/PropertyList.h"

#include <QDateTime>

#include <limits>

namespace TestSupport {

namespace {

// size runs from 1 to 8. Higher bytes of value are dropped, so 0x12345 in two bytes gives 23 45. A
// negative number cast to quint64 keeps its two's complement form: -1 in eight bytes is ff eight
// times.
void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xff);
}

// A marker of kind with its count, in the nibble or in an integer after it.
QByteArray marker(int kind, quint64 count)
{
    QByteArray out;
    // Counts 0 to 14 fit the low nibble; 0xf there announces an integer instead. Kind 5 with count
    // 3 gives 53, while kind 0xa with count 20 gives af, 13 and then 20 in eight bytes.
    if (count < 15) {
        out += char((kind << 4) | int(count));
        return out;
    }
    out += char((kind << 4) | 0xf);
    // 0x13 marks an integer of 2^3 = 8 bytes, so the count below must take eight bytes however
    // small it is.
    out += char(0x13);
    appendBigEndian(out, count, 8);
    return out;
}

} // namespace

// The index returned is what a reference to this object must hold. Equal objects are not merged:
// adding the same bytes twice gives two indexes.
int BinaryList::add(const QByteArray &object)
{
    m_objects.append(object);
    return int(m_objects.size() - 1);
}

// top is the index of the root object. Neither it nor the references inside the objects are
// checked, which is what lets declinedLists build a cycle.
QByteArray BinaryList::bytes(int top) const
{
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (const QByteArray &object : m_objects) {
        // Taken before the object is appended, so it points at the object's first byte; after the
        // eight-byte header, object 0 is at offset 8.
        offsets.append(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    // The four bytes per offset must agree with the offset size in the trailer below, or a reader
    // would step through the table at the wrong width.
    for (const quint64 offset : offsets)
        appendBigEndian(out, offset, 4);
    // The trailer is 32 bytes: six zeros, two sizes, then the object count, root index and table
    // offset in eight bytes each. A reader finds it by counting back from the end, so nothing may
    // follow it.
    out += QByteArray(6, '\0');
    out += char(4); // offset size
    out += char(m_referenceSize);
    appendBigEndian(out, quint64(m_objects.size()), 8);
    appendBigEndian(out, quint64(top), 8);
    appendBigEndian(out, table, 8);
    return out;
}

QByteArray BinaryList::text(const QByteArray &ascii)
{
    // The count is in bytes, which equals the number of characters as long as the text is ASCII.
    return marker(0x5, quint64(ascii.size())) + ascii;
}

// The count is in UTF-16 units, not characters or bytes: é😀 counts as three and takes six bytes
// after the marker. Units are written one by one without looking at pairs, so a lone surrogate
// goes through as it is.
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

// 0x80 marks a UID of one byte: the low nibble holds the length less one, so a wider UID needs a
// different marker.
QByteArray BinaryList::uid(quint8 value)
{
    return QByteArray(1, char(0x80)) + char(value);
}

// An index takes m_referenceSize bytes, so the array must be built with the same size as the list
// it is added to. An index too large for that size would lose its high bytes.
QByteArray BinaryList::array(const QList<int> &references) const
{
    QByteArray out = marker(0xa, quint64(references.size()));
    for (const int reference : references)
        appendBigEndian(out, quint64(reference), m_referenceSize);
    return out;
}

QByteArray BinaryList::dictionary(const QList<std::pair<int, int>> &keysAndValues) const
{
    QByteArray out = marker(0xd, quint64(keysAndValues.size()));
    // The key references come first, then the value references in the same order: the pairs {1, 2}
    // and {3, 2} write d2, then 1 3, then 2 2.
    for (const auto &[key, value] : keysAndValues)
        appendBigEndian(out, quint64(key), m_referenceSize);
    for (const auto &[key, value] : keysAndValues)
        appendBigEndian(out, quint64(value), m_referenceSize);
    return out;
}

// key and value go in as raw markup without escaping, and head is whatever stands before the plist
// element. The bytes must already be in the encoding that head declares.
QByteArray xmlDictionary(const QByteArray &key, const QByteArray &value, const QByteArray &head)
{
    return head + "<plist version=\"1.0\"><dict><key>" + key + "</key>" + value + "</dict></plist>";
}

// The dictionary is object 0, the key object 1, and the first of objects is object 2, the
// dictionary's value. References inside objects therefore count from 2, and objects must not be
// empty or the value reference would point at nothing.
QByteArray binaryDictionary(const QByteArray &key, const QList<QByteArray> &objects)
{
    BinaryList list;
    list.add(list.dictionary({{1, 2}}));
    list.add(BinaryList::text(key));
    for (const QByteArray &object : objects)
        list.add(object);
    return list.bytes(0);
}

QByteArray binaryNested(const QByteArray &key, int depth)
{
    QList<QByteArray> objects;
    // The array made for level becomes object level + 2 and refers to the one after it. With depth
    // 2, object 2 refers to 3, object 3 refers to 4, and object 4 is the text.
    for (int level = 0; level < depth; ++level)
        objects.append(BinaryList().array({level + 3}));
    objects.append(BinaryList::text("bottom"));
    return binaryDictionary(key, objects);
}

// Wraps from the inside out: nested(2) is a list in a list around the text, the value that
// binaryNested(key, 2) encodes under its key.
QVariant nested(int depth)
{
    QVariant value = QStringLiteral("bottom");
    for (int level = 0; level < depth; ++level)
        value = QVariantList{value};
    return value;
}

// Widening a byte to a unit is enough because Latin-1 matches the first 256 code points: e9
// becomes e9 00 or 00 e9. UTF-8 input would come out with each byte as a character of its own.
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
    // encoding changes the declaration alone. value is not converted, so each row must spell its
    // bytes in the encoding it names.
    const auto xml = [&key](const QByteArray &value, const QByteArray &encoding = "UTF-8") {
        return xmlDictionary(key, value, "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>");
    };
    // The whole second shared by the date rows; 11:30:05 at +02:00 is this same instant. Fractions
    // finer than a millisecond are expected as a PreciseDate with the digits kept as text, but
    // .120000 has nothing below the millisecond, so a plain QDateTime is expected.
    const QDateTime seconds(QDate(2024, 5, 1), QTime(9, 30, 5), Qt::UTC);
    // Still one byte per character here, though the declaration says UTF-16; utf16 widens
    // declaration and content together below, after which the two agree.
    const QByteArray inUtf16 = xml("<string>\xe9\xe8</string>", "UTF-16");
    // The hexadecimal edges are -2^63 and 2^64 - 1. The encoding rows use bytes that tell near
    // neighbours apart: a4 is ¤ in ISO-8859-1 but € in ISO-8859-15, while in windows-1252 the € is
    // 80.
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
        // The deepest the reader takes: the text at the bottom is 512 below the top.
        {"binary, nested 511 deep", binaryNested(key, 511), nested(511)},
        {"a comment holding '>' before what looks like a reference",
         xml("<!-- a > b &e; --><string>x</string>"), QStringLiteral("x")},
        {"a document type whose system identifier holds '['",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist SYSTEM \"file:///a[1].dtd\">"
             "<plist version=\"1.0\"><dict><key>" + key + "</key><string>x</string></dict></plist>",
         QStringLiteral("x")},
    };
}

QList<std::pair<const char *, QByteArray>> declinedLists(const QByteArray &key)
{
    const auto xml = [&key](const QByteArray &value, const QByteArray &encoding = "UTF-8") {
        return xmlDictionary(key, value, "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>");
    };
    // Several rows lie one step past an edge: 18446744073709551616 is 2^64, -9223372036854775809
    // is one below -2^63, and 512 levels is one more than listsFromElsewhere expects to be read.
    // In the UID row, 84 announces five bytes, and 01 00 00 00 00 is 2^32. In the cycle, object 2
    // refers to 3 and object 3 back to 2.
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
        {"an encoding nobody here decodes", xml("<string>x</string>", "x-no-such-encoding")},
        {"an integer past 64 bits at the top",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>18446744073709551616</integer></plist>"},
        {"an integer past 64 bits in an array at the top",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>-9223372036854775809</integer></array></plist>"},
        {"a reference in plist's version",
         "<?xml version=\"1.0\"?><plist version=\"&e;\"><dict><key>" + key + "</key><string>x</string></dict></plist>"},
        {"XML nested 600 deep", xml(QByteArray("<array>").repeated(600) + QByteArray("</array>").repeated(600))},
        {"binary nested 600 deep", binaryNested(key, 600)},
        {"binary nested 512 deep", binaryNested(key, 512)},
        {"binary text holding NUL at the top", [] {
             BinaryList list;
             // The explicit length keeps the NUL and the b after it; given the literal alone,
             // QByteArray would stop at the NUL.
             list.add(BinaryList::text(QByteArray("a\0b", 3)));
             return list.bytes();
         }()},
        {"binary text holding NUL in an array at the top", [] {
             BinaryList list;
             // Object 1 is the text added next.
             list.add(list.array({1}));
             list.add(BinaryList::text(QByteArray("a\0b", 3)));
             return list.bytes();
         }()},
        {"binary text with an unpaired surrogate", binaryDictionary(key, {BinaryList::utf16Text(QString(QChar(0xd83d)) + "A")})},
        {"binary text with a lone low surrogate", binaryDictionary(key, {BinaryList::utf16Text(QStringLiteral("A") + QChar(0xdc00))})},
        {"binary text with a low surrogate first", binaryDictionary(key, {BinaryList::utf16Text(QString(QChar(0xdc00)) + QChar(0xd83d))})},
        {"binary keys that differ only in an unpaired surrogate", [&key] {
             BinaryList list;
             // Objects 1 and 2 are the keys, and both entries have object 3 as value. The keys
             // differ as UTF-16, but a conversion that puts the same replacement character for
             // each unpaired surrogate would make them equal and lose an entry.
             list.add(list.dictionary({{1, 3}, {2, 3}}));
             list.add(BinaryList::utf16Text(QStringLiteral("k") + QChar(0xd800)));
             list.add(BinaryList::utf16Text(QStringLiteral("k") + QChar(0xdc00)));
             list.add(BinaryList::text(key));
             return list.bytes();
         }()},
        {"binary UID of 2^32", binaryDictionary(key, {QByteArray("\x84\x01\x00\x00\x00\x00", 6)})},
        {"binary null", binaryDictionary(key, {QByteArray(1, '\0')})},
        {"binary fill", binaryDictionary(key, {QByteArray(1, '\x0f')})},
        {"binary dictionary with an integer key", [&key] {
             BinaryList list;
             // The keys are objects 1 and 3, both with object 2 as value, so the integer added
             // last stands as a key.
             list.add(list.dictionary({{1, 2}, {3, 2}}));
             list.add(BinaryList::text(key));
             list.add(BinaryList::text("v"));
             list.add(BinaryList::integer(5));
             return list.bytes();
         }()},
        {"binary, its first half", [&key] {
             const QByteArray whole = binaryDictionary(key, {BinaryList::text("x")});
             // The cut removes the end of the trailer, where the root index and the table offset
             // are.
             return whole.left(whole.size() / 2);
         }()},
        {"XML real 1e400", xml("<real>1e400</real>")},
        {"XML 1.1", "<?xml version=\"1.1\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>" + key
                        + "</key><string>x</string></dict></plist>"},
        {"XML, its first half", [&xml] {
             const QByteArray whole = xml("<string>x</string>");
             return whole.left(whole.size() / 2);
         }()},
        {"binary key holding NUL", [&key] {
             BinaryList list;
             // Object 3, added last, is the second key; its length of 2 is stated so that the NUL
             // after k belongs to it.
             list.add(list.dictionary({{1, 2}, {3, 2}}));
             list.add(BinaryList::text(key));
             list.add(BinaryList::text("v"));
             list.add(BinaryList::text(QByteArray("k\0", 2)));
             return list.bytes();
         }()},
        {"a reference cycle", binaryDictionary(key, {BinaryList().array({3}), BinaryList().array({2})})},
    };
    all += hostileLists(key);
    return all;
}

QList<std::pair<const char *, QByteArray>> hostileLists(const QByteArray &key)
{
    QByteArray attributes = "<?xml version=\"1.0\"?><plist version=\"1.0\"";
    // Each attribute gets a name of its own, since a repeated name would be ill-formed XML and the
    // list could be declined for that instead of for the number.
    for (int i = 0; i < 160000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"x\"";
    attributes += "><dict><key>" + key + "</key><string>x</string></dict></plist>";
    // Each string element gets every declared attribute by default.
    QByteArray declarations = "<?xml version=\"1.0\"?><!DOCTYPE plist [";
    // Filling in 30,000 defaults on each of 30,000 string elements would make 900 million
    // attributes out of about 1.6 megabytes of file.
    for (int i = 0; i < 30000; ++i)
        declarations += "<!ATTLIST string a" + QByteArray::number(i) + " CDATA \"x\">";
    declarations += "]><plist version=\"1.0\"><dict><key>" + key + "</key><array>"
                    + QByteArray("<string>x</string>").repeated(30000) + "</array></dict></plist>";
    QByteArray namespaces = "<?xml version=\"1.0\"?><plist version=\"1.0\"";
    for (int i = 0; i < 100000; ++i)
        namespaces += " xmlns:n" + QByteArray::number(i) + "=\"urn:n" + QByteArray::number(i) + "\"";
    namespaces += "><dict><key>" + key + "</key><string>x</string></dict></plist>";
    // The shared rows are small files that grow when followed: four references at each of 12
    // levels make 4^12 = 16,777,216 paths to the leaf from 15 objects, and two at each of 22 make
    // 4,194,304 from 25.
    return {
        {"160,000 attributes", attributes},
        {"30,000 attribute declarations", declarations},
        {"100,000 namespaces", namespaces},
        {"shared references, four times 12 deep", sharedReferences(4, 12, key)},
        {"shared references, twice 22 deep", sharedReferences(2, 22, key)},
        // Nothing but objects: what they cost alone declines it.
        {"shared references to an integer, twice 22 deep", sharedReferences(2, 22, key, BinaryList::integer(1))},
    };
}

QByteArray sharedReferences(int fanOut, int depth, const QByteArray &key, const QByteArray &leaf)
{
    BinaryList list;
    list.add(list.dictionary({{1, 2}}));
    list.add(BinaryList::text(key));
    // The array for level is object level + 2 and holds fanOut references to object level + 3, so
    // each level multiplies the paths by fanOut while adding one object. The last array refers to
    // depth + 2, which is the leaf, so the leaf must be added right after the loop.
    for (int level = 0; level < depth; ++level)
        list.add(list.array(QList<int>(fanOut, level + 3)));
    list.add(leaf);
    return list.bytes(0);
}

namespace {

// An array of `count` one-byte references to one shared value, under key.
QByteArray sharedValues(const QByteArray &key, const QByteArray &value, int count)
{
    BinaryList list(1);
    // Object 3, the array, is the dictionary's value, and its references all go to object 2, so
    // value must not hold references that lead back to the array.
    list.add(list.dictionary({{1, 3}}));
    list.add(BinaryList::text(key));
    list.add(value);
    list.add(list.array(QList<int>(count, 2)));
    return list.bytes(0);
}

// How many references to one value the bound lets through, at one byte
// each, when the value costs `cost` beyond its object.
int mostReferences(quint64 cost)
{
    // count * (object + cost) <= perFileByte * count + allowance
    return int(BinaryListCheck::costAllowance
               / (BinaryListCheck::costPerObject + cost - BinaryListCheck::costPerFileByte))
           - 16;
}

} // namespace

QList<std::pair<const char *, QByteArray>> costlyLists(const QByteArray &key)
{
    // mostReferences divides the allowance by the net cost of one reference, rounds down and takes
    // off 16: an allowance of 1000 at a net cost of 3 would give 333 - 16 = 317. The counts follow
    // BinaryListCheck's constants, but the 3, 5 and 2 added to costPerBuffer are written here and
    // must change along with what it charges for text and data.
    return {
        {"64 K one-byte references to one shared integer", sharedValues(key, BinaryList::integer(7), 64 * 1024)},
        {"the most references to one shared integer", sharedValues(key, BinaryList::integer(7), mostReferences(0))},
        {"the most references to one shared letter", sharedValues(key, BinaryList::text("x"), mostReferences(BinaryListCheck::costPerBuffer + 3))},
        {"the most references to one shared character", sharedValues(key, BinaryList::utf16Text("\u00e9"), mostReferences(BinaryListCheck::costPerBuffer + 5))},
        {"the most references to one shared byte of data", sharedValues(key, QByteArray("\x41\x00", 2), mostReferences(BinaryListCheck::costPerBuffer + 2))},
    };
}

QList<ReadOnlyList> readOnlyLists(const QMap<QByteArray, QByteArray> &texts)
{
    // The texts are copied unescaped into XML of several encodings and into ASCII objects, so they
    // must be ASCII without markup characters. No key may be "other", which the lists below add
    // themselves.
    QVariantMap values;
    QByteArray xmlEntries;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        values.insert(QString::fromLatin1(it.key()), QString::fromLatin1(it.value()));
        xmlEntries += "<key>" + it.key() + "</key><string>" + it.value() + "</string>";
    }
    const auto xml = [&](const QByteArray &other, const QByteArray &encoding = "UTF-8") {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><plist version=\"1.0\"><dict>" + xmlEntries
               + "<key>other</key>" + other + "</dict></plist>";
    };
    // The other value is the object after the texts; more objects after it.
    const auto binary = [&](const QByteArray &other, const QList<QByteArray> &more = {}) {
        BinaryList list;
        QList<std::pair<int, int>> entries;
        const int count = int(texts.size()) + 1;
        // Entry i has its key at object 1 + 2i and its value at 2 + 2i. With two texts the keys
        // are 1, 3 and 5, the values 2, 4 and 6, object 6 is the other value and more starts at 7,
        // which is the 2 * size + 3 used below.
        for (int i = 0; i < count; ++i)
            entries.append({1 + 2 * i, 2 + 2 * i});
        list.add(list.dictionary(entries));
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            list.add(BinaryList::text(it.key()));
            list.add(BinaryList::text(it.value()));
        }
        list.add(BinaryList::text("other"));
        list.add(other);
        for (const QByteArray &object : more)
            list.add(object);
        return list.bytes();
    };
    // The two encoding rows expect the other value too, decoded. The rows before them expect
    // values alone, with the entry "other" left out.
    QVariantMap withCity = values;
    withCity.insert("other", QStringLiteral("Москва"));
    QVariantMap withName = values;
    withName.insert("other", QStringLiteral("東京"));
    return {
        {"binary text holding NUL in another value", binary(BinaryList::text(QByteArray("a\0b", 3))), values},
        {"binary UTF-16 text holding NUL in another value", binary(BinaryList::utf16Text(QStringLiteral("é") + QChar(0))),
         values},
        {"binary text holding NUL deep in another value", binary(
             BinaryList().array({2 * int(texts.size()) + 3}), {BinaryList::text(QByteArray("a\0b", 3))}),
         values},
        {"an integer of 2^64 in another value", xml("<integer>18446744073709551616</integer>"), values},
        {"a negative integer past 64 bits in another value",
         xml("<array><integer>-9223372036854775809</integer></array>"), values},
        {"windows-1251", xml("<string>\xcc\xee\xf1\xea\xe2\xe0</string>", "windows-1251"), withCity},
        {"Shift_JIS", xml("<string>\x93\x8c\x8b\x9e</string>", "Shift_JIS"), withName},
    };
}

QList<std::pair<const char *, QByteArray>> junkFiles()
{
    QByteArray random;
    quint32 state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245u + 12345u;
        // The fixed seed gives the same bytes on each run. The top byte is used because the low
        // bits of such a generator repeat after a short period.
        random += char(state >> 24);
    }
    random[0] = '\x9c'; // not '<', no mark
    // The image holds NUL bytes, so its length of 29 is stated; it covers the signature and the
    // header chunk up to its checksum.
    return {
        {"text", "not a property list\n"},
        {"an image", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29)},
        {"random bytes", random},
        {"white space", " \n\t "},
        {"a list's name in text", "plist bplist00 <plist>"},
    };
}

QList<std::pair<const char *, QByteArray>> notListsInAListsForm()
{
    const QByteArray markup = "<html>not a list</html>";
    QByteArray utf16Le, utf32Be;
    for (const char c : markup) {
        // Widening by hand is enough for ASCII markup: '<' becomes 3c 00 in UTF-16, little end
        // first, and 00 00 00 3c in UTF-32, big end first.
        utf16Le += c;
        utf16Le += '\0';
        utf32Be += QByteArray(3, '\0') + c;
    }
    // UTF-32's mark begins with two NUL bytes, so its length is stated; without it the mark would
    // be empty and the row would repeat the one before.
    return {
        {"markup", markup},
        {"markup after white space", " \n\t" + markup},
        {"markup after UTF-8's mark", "\xef\xbb\xbf  " + markup},
        {"markup in UTF-16, no mark", utf16Le},
        {"markup after UTF-16's mark", "\xff\xfe" + utf16Le},
        {"markup in UTF-32, no mark", utf32Be},
        {"markup after UTF-32's mark", QByteArray("\0\0\xfe\xff", 4) + utf32Be},
        {"a binary list of another version", "bplist15 not read here"},
        {"a binary list's header alone", "bplist00"},
    };
}

} // namespace TestSupport
