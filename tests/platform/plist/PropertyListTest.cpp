// Property lists read and written in either form.

#include "platform/plist/PropertyList.h"
#include "support/ChildProcess.h"
#include "support/PlistValues.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QPoint>
#include <QUrl>
#include <gtest/gtest.h>

#include <limits>
#include <string_view>

#include <sys/resource.h>

namespace {

using Outcome = PropertyList::Reading::Outcome;
using TestSupport::BinaryList;

// A dictionary holding `value` under "a", in XML after `head`.
QByteArray xmlWith(const QByteArray &value, const QByteArray &head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
{
    return head + "<plist version=\"1.0\"><dict><key>a</key>" + value + "</dict></plist>";
}

// The same in UTF-16, with a byte order mark or without.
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

// A binary dictionary holding under "a" the first of `objects`; they refer
// to one another from reference 2 on.
QByteArray binaryWith(const QList<QByteArray> &objects)
{
    BinaryList list;
    list.add(BinaryList::dictionary({{1, 2}}));
    list.add(BinaryList::text("a"));
    for (const QByteArray &object : objects)
        list.add(object);
    return list.bytes(0);
}

// Arrays nested `depth` deep, in binary, around a text.
QByteArray binaryNested(int depth)
{
    QList<QByteArray> objects;
    for (int level = 0; level < depth; ++level)
        objects.append(BinaryList::array({level + 3}));
    objects.append(BinaryList::text("bottom"));
    return binaryWith(objects);
}

QVariant nested(int depth)
{
    QVariant value = QStringLiteral("bottom");
    for (int level = 0; level < depth; ++level)
        value = QVariantList{value};
    return value;
}

const QVariantMap sampleInfo{
    {"CFBundleIdentifier", QStringLiteral("com.veltrox.ombrel")},
    {"CFBundleShortVersionString", QStringLiteral("2.1.0")},
    {"LSMinimumSystemVersion", qint64(14)},
};

TEST(PropertyList, ReadsXmlAndBinaryAlike)
{
    const QByteArray xml = PropertyList::writeXml(sampleInfo);
    ASSERT_TRUE(xml.startsWith("<?xml"));
    const QByteArray bin = TestFiles::binaryPlist(sampleInfo);
    ASSERT_TRUE(bin.startsWith("bplist00"));
    for (const QByteArray &bytes : {xml, bin}) {
        const auto dict = PropertyList::readDictionary(bytes);
        ASSERT_TRUE(dict);
        EXPECT_EQ(dict->value("CFBundleShortVersionString").toString(), "2.1.0");
        EXPECT_EQ(dict->value("LSMinimumSystemVersion").toLongLong(), 14);
    }
}

TEST(PropertyList, RefusesWhatIsNotADictionary)
{
    QByteArray deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    const QByteArray cases[] = {
        "",
        "not a property list",
        "bplist00\x01\x02garbage",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\">" + deep,
    };
    for (const QByteArray &bytes : cases)
        EXPECT_FALSE(PropertyList::readDictionary(bytes).has_value()) << bytes.left(40).toStdString();
}

// Every kind of value comes back as it went in, from the XML written here
// and from the binary form libplist makes of the values; what XML cannot
// carry is refused by the XML writer, never written raw.
TEST(PropertyList, EveryKindOfValueSurvivesBothForms)
{
    using namespace TestSupport;
    const std::pair<const char *, QByteArray> forms[] = {
        {"XML", PropertyList::writeXml(givenValues(true))},
        {"binary", TestFiles::binaryPlist(givenValues(false))},
    };
    for (const auto &[form, bytes] : forms) {
        SCOPED_TRACE(form);
        const auto read = PropertyList::readDictionary(bytes);
        ASSERT_TRUE(read);
        const bool xml = form == std::string_view("XML");
        EXPECT_EQ(difference(readValues(xml), *read).toStdString(), "");
    }
    for (const PlistValue &row : everyKindOfValue())
        EXPECT_EQ(PropertyList::writeXml(QVariantMap{{row.key, row.given}}).isEmpty(), !row.xmlHolds)
            << row.key.toStdString();
}

// What no property list holds is refused by the writer, not written as
// something else.
TEST(PropertyList, TheXmlWriterRefusesWhatItCannotWrite)
{
    const QVariant cases[] = {
        QStringLiteral("nul \u0000 inside"),
        QStringLiteral("\ufffe"),
        QString(QChar(0xd800)) + "unpaired surrogate",
        QVariant(QPoint(1, 2)),
        QVariant(QUrl("https://example.com")),
        QVariant(QDateTime()),
        QVariant(),
    };
    for (const QVariant &value : cases) {
        EXPECT_TRUE(PropertyList::writeXml(QVariantMap{{"k", value}}).isEmpty()) << value.typeName();
        EXPECT_TRUE(PropertyList::writeXml(QVariantList{value}).isEmpty()) << value.typeName();
    }
}

// A property list never needs an entity: every document that declares one
// (internal, external or parameter, in any encoding) or refers to one is
// declined, before the XML reader expands anything.
TEST(PropertyList, RefusesEveryEntity)
{
    const QByteArray head = "<?xml version=\"1.0\"?>";
    const QByteArray body = "<plist version=\"1.0\"><dict><key>a</key><string>&e;</string></dict></plist>";
    const QByteArray internal = head + "<!DOCTYPE plist [<!ENTITY e \"x\">]>" + body;
    QList<std::pair<const char *, QByteArray>> cases = TestFiles::entityExpansions("a");
    cases += {
        {"internal", internal},
        {"internal, never referred to",
         head + "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist version=\"1.0\"><dict/></plist>"},
        {"external", head + "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" + body},
        {"parameter", head + "<!DOCTYPE plist [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]>" + body},
        {"undeclared, under the usual document type",
         head + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">" + body},
        {"undeclared, between elements",
         head + "<plist version=\"1.0\"><dict>&e;<key>a</key><string>x</string></dict></plist>"},
        {"internal, in ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE plist [<!ENTITY e \"\xe9\">]>" + body},
        {"internal, in UTF-16", QByteArray("\xff\xfe")
                                    + QByteArray(reinterpret_cast<const char *>(QString::fromLatin1(internal).utf16()),
                                                 internal.size() * 2)},
    };
    for (const auto &[name, bytes] : cases)
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::declined) << name;

    // The usual document type, and the five predefined references, are fine.
    const auto usual = PropertyList::readDictionary(
        head + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
        + "<plist version=\"1.0\"><dict><key>a</key><string>&amp;&lt;&gt;&quot;&apos;&#x41;</string></dict></plist>");
    ASSERT_TRUE(usual);
    EXPECT_EQ(usual->value("a"), QStringLiteral("&<>\"'A"));
    // As is a document in the encoding its declaration names.
    const auto latin1 = PropertyList::readDictionary(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist version=\"1.0\"><dict><key>a</key><string>\xe9</string></dict></plist>");
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->value("a"), QStringLiteral("é"));
}

// Malformed XML of kinds a hand-written reader could let through: no
// property list, as junk is.
TEST(PropertyList, RefusesMalformedXml)
{
    const QByteArray head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    const QByteArray cases[] = {
        head + "<dict><string>value without key</string></dict></plist>",
        head + "<dict><key>a</key></dict></plist>",
        head + "<dict><key>a</key><string>x</string></dict><dict/></plist>",
        head + "<dict><key>a</key><integer>twelve</integer></dict></plist>",
        head + "<dict><key>a</key><data>not base64!</data></dict></plist>",
        head + "<dict><key>a</key><date>yesterday</date></dict></plist>",
        head + "<dict><key>a</key><string>x<b/></string></dict></plist>",
        head + "<dict><key>a</key><string>a&#0;b</string></dict></plist>",
        head + "<dict><key>a</key><unknown/></dict></plist>",
        head + "<dict><key>a</key><string>x</string></dict>",
        head + "<dict/></plist><dict/>",
        head + "<dict><key>a</key><integer>0x</integer></dict></plist>",
        head + "<dict><key>a</key><integer>1 2</integer></dict></plist>",
        head + "<!ATTLIST plist version CDATA \"1.0\"><dict/></plist>",
        head + "<dict><key>a</key><string>a & b</string></dict></plist>",
        head + "<dict><key>a</key><string><![CDATA[never closed</string></dict></plist>",
        "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><plist version=\"1.0\"><string>\xe9</string></plist>",
    };
    for (const QByteArray &bytes : cases)
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::notPropertyList) << bytes.mid(head.size()).toStdString();
}

// What lists written elsewhere hold is read, and a write of one more key
// keeps every value exactly as read, in the list's own form.
TEST(PropertyList, ReadsWhatListsHoldAndWritesItBackExactly)
{
    using PropertyList::PreciseDate;
    const QDateTime seconds(QDate(2024, 5, 1), QTime(9, 30, 5), Qt::UTC);
    const QByteArray utf16Body = xmlWith("<string>\xe9\xe8</string>", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    struct Case {
        const char *name;
        QByteArray bytes;
        QVariant expected;
    };
    const Case cases[] = {
        {"hexadecimal integer", xmlWith("<integer>0x10</integer>"), qint64(16)},
        {"signed, spaced integer", xmlWith("<integer>\n +42 </integer>"), qint64(42)},
        {"smallest hexadecimal", xmlWith("<integer>-0x8000000000000000</integer>"), std::numeric_limits<qint64>::min()},
        {"largest hexadecimal", xmlWith("<integer>0xFFFFFFFFFFFFFFFF</integer>"), std::numeric_limits<quint64>::max()},
        {"date in microseconds", xmlWith("<date>2024-05-01T09:30:05.123456Z</date>"),
         QVariant::fromValue(PreciseDate{seconds, "123456"})},
        {"date in nanoseconds, from another zone", xmlWith("<date>2024-05-01T11:30:05.000000001+02:00</date>"),
         QVariant::fromValue(PreciseDate{seconds, "000000001"})},
        {"date in milliseconds, padded", xmlWith("<date>2024-05-01T09:30:05.120000Z</date>"), seconds.addMSecs(120)},
        {"a declaration inside a comment", xmlWith("<!-- <!ENTITY e \"x\"> --><string>x</string>"), "x"},
        {"a declaration inside CDATA", xmlWith("<string><![CDATA[<!ENTITY e \"x\"> &e;]]></string>"),
         "<!ENTITY e \"x\"> &e;"},
        {"a keyed archive's reference, in XML", xmlWith("<dict><key>CF$UID</key><integer>3</integer></dict>"),
         QVariantMap{{"CF$UID", qint64(3)}}},
        {"US-ASCII", xmlWith("<string>plain</string>", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>"), "plain"},
        {"ascii", xmlWith("<string>plain</string>", "<?xml version=\"1.0\" encoding=\"ascii\"?>"), "plain"},
        {"ISO-8859-1", xmlWith("<string>\xe9\xa4</string>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
         QStringLiteral("é¤")},
        {"ISO-8859-15", xmlWith("<string>\xe9\xa4\xbd</string>", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>"),
         QStringLiteral("é€œ")},
        {"windows-1252", xmlWith("<string>\xe9\x80\x92\x81</string>", "<?xml version='1.0' encoding='windows-1252'?>"),
         QStringLiteral("é€’\u0081")},
        {"UTF-8 with a byte order mark", "\xef\xbb\xbf" + xmlWith("<string>\xc3\xa9</string>"), QStringLiteral("é")},
        {"UTF-16, little end first", utf16(utf16Body, true, true), QStringLiteral("éè")},
        {"UTF-16, big end first", utf16(utf16Body, false, true), QStringLiteral("éè")},
        {"UTF-16 without a mark", utf16(utf16Body, false, false), QStringLiteral("éè")},
        {"binary UID", binaryWith({BinaryList::uid(7)}), QVariant::fromValue(PropertyList::Uid{7})},
        {"binary UTF-16 text", binaryWith({BinaryList::utf16Text(QStringLiteral("é😀"))}), QStringLiteral("é😀")},
        {"binary, nested 70 deep", binaryNested(70), nested(70)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = PropertyList::read(c.bytes);
        ASSERT_EQ(reading.outcome, Outcome::valid);
        const QVariantMap values = reading.value.toMap();
        EXPECT_EQ(TestSupport::difference(QVariantMap{{"a", c.expected}}, values).toStdString(), "");

        const auto written = PropertyList::withText({PropertyList::DictionaryFile::dictionary, values, c.bytes}, "b", "x");
        ASSERT_TRUE(written);
        EXPECT_EQ(written->startsWith("bplist00"), c.bytes.startsWith("bplist00"));
        QVariantMap expected = values;
        expected.insert("b", QStringLiteral("x"));
        const auto again = PropertyList::readDictionary(*written);
        ASSERT_TRUE(again);
        EXPECT_EQ(TestSupport::difference(expected, *again).toStdString(), "");
    }
    // The finer date is written with every digit it was read with.
    const auto precise = PropertyList::writeXml(QVariant::fromValue(PreciseDate{seconds, "123456"}));
    EXPECT_TRUE(precise.contains("<date>2024-05-01T09:30:05.123456Z</date>")) << precise.toStdString();
    EXPECT_TRUE(PropertyList::writeXml(QVariant::fromValue(PropertyList::Uid{1})).isEmpty());
}

// A list, or what may be one, that the reader will not take: what it holds
// has no bound in the XML reader or in libplist, or cannot be written back
// as it was read.
TEST(PropertyList, DeclinesWhatItWillNotTake)
{
    const std::pair<const char *, QByteArray> cases[] = {
        {"a document type's internal subset",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ATTLIST plist version CDATA \"1.0\">]><plist><dict/></plist>"},
        {"an attribute on a value", xmlWith("<string xml:space=\"preserve\">x</string>")},
        {"a namespace on plist",
         "<?xml version=\"1.0\"?><plist version=\"1.0\" xmlns=\"urn:x\"><dict/></plist>"},
        {"a second version", "<?xml version=\"1.0\"?><plist version=\"1.0\" version=\"1.0\"><dict/></plist>"},
        {"an encoding not decoded here", xmlWith("<string>x</string>", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>")},
        {"an integer past 64 bits", xmlWith("<integer>0x10000000000000000</integer>")},
        {"a negative integer past 64 bits", xmlWith("<integer>-9223372036854775809</integer>")},
        {"XML nested 600 deep",
         xmlWith(QByteArray("<array>").repeated(600) + QByteArray("</array>").repeated(600))},
        {"binary nested 600 deep", binaryNested(600)},
        {"binary text holding NUL", binaryWith({BinaryList::text(QByteArray("a\0b", 3))})},
        {"binary UTF-16 text holding NUL", binaryWith({BinaryList::utf16Text(QString(QChar(0)) + "x")})},
        {"binary key holding NUL", [] {
             BinaryList list;
             list.add(BinaryList::dictionary({{1, 2}}));
             list.add(BinaryList::text(QByteArray("k\0", 2)));
             list.add(BinaryList::text("v"));
             return list.bytes();
         }()},
        {"shared references, four times 12 deep", TestSupport::sharedReferences(4, 12, "a")},
        {"shared references, twice 22 deep", TestSupport::sharedReferences(2, 22, "a")},
        {"a reference cycle", [] {
             BinaryList list;
             list.add(BinaryList::array({1}));
             list.add(BinaryList::array({0}));
             return list.bytes();
         }()},
    };
    for (const auto &[name, bytes] : cases)
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::declined) << name;
}

// Documents that took the XML reader or libplist minutes and gigabytes are
// declined by a process that may use neither.
TEST(PropertyList, HostileListsAreDeclinedWithinBoundedMemoryAndTime)
{
    QByteArray attributes = "<?xml version=\"1.0\"?><plist version=\"1.0\"";
    for (int i = 0; i < 160000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"x\"";
    attributes += "><dict/></plist>";
    QByteArray declarations = "<?xml version=\"1.0\"?><!DOCTYPE plist [";
    QByteArray elements;
    for (int i = 0; i < 30000; ++i) {
        declarations += "<!ATTLIST e" + QByteArray::number(i) + " a CDATA \"x\">";
        elements += "<e" + QByteArray::number(i) + "/>";
    }
    declarations += "]><plist version=\"1.0\"><dict>" + elements + "</dict></plist>";
    QByteArray namespaces = "<?xml version=\"1.0\"?><plist version=\"1.0\"";
    for (int i = 0; i < 100000; ++i)
        namespaces += " xmlns:n" + QByteArray::number(i) + "=\"urn:n" + QByteArray::number(i) + "\"";
    namespaces += "><dict/></plist>";
    const std::pair<const char *, QByteArray> cases[] = {
        {"160,000 attributes", attributes},
        {"30,000 attribute declarations", declarations},
        {"100,000 namespaces", namespaces},
        {"shared references, four times 12 deep", TestSupport::sharedReferences(4, 12, "a")},
        {"shared references, twice 22 deep", TestSupport::sharedReferences(2, 22, "a")},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        const int status = TestSupport::inChildProcess([&bytes] {
            const rlimit cpu{5, 5};
            if (!TestSupport::limitAddressSpaceGrowth(128LL << 20) || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
                return 10;
            return PropertyList::read(bytes).outcome == Outcome::declined ? 0 : 11;
        });
        EXPECT_EQ(status, 0) << "125: out of memory, -1: out of CPU time";
    }
}

} // namespace
