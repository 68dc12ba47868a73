// Property lists read and written in either form.

#include "platform/plist/PropertyList.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <limits>

namespace {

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

// Every kind of value comes back as it went in, from the XML written here and
// from the binary form libplist makes of that XML (so libplist reads it too).
TEST(PropertyList, EveryKindOfValueSurvivesBothForms)
{
    const QVariantMap values{
        {"text", QStringLiteral("a & b <c> \"d\" 'e' ü 日本 \t tab")},
        {"empty text", QString()},
        {"key with <&>", true},
        {"no", false},
        {"number", qint64(-42)},
        {"largest", std::numeric_limits<qint64>::max()},
        {"real", 0.1},
        {"data", QByteArray("\x00\x01\xff binary", 10)},
        {"date", QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC)},
        {"list", QVariantList{QStringLiteral("x"), qint64(1), QVariantList{}, QVariantMap{}}},
        {"nested", QVariantMap{{"inner", QVariantMap{{"deeper", QStringLiteral("y")}}}}},
    };
    const QByteArray xml = PropertyList::writeXml(values);
    for (const QByteArray &bytes : {xml, TestFiles::binaryPlist(values)}) {
        const auto read = PropertyList::readDictionary(bytes);
        ASSERT_TRUE(read) << bytes.left(8).toStdString();
        EXPECT_EQ(read->keys(), values.keys());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            EXPECT_EQ(read->value(it.key()), it.value()) << it.key().toStdString() << " " << bytes.left(8).toStdString();
    }
}

// Malformed XML of kinds a hand-written reader could let through.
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
    };
    for (const QByteArray &bytes : cases)
        EXPECT_FALSE(PropertyList::readDictionary(bytes).has_value()) << bytes.mid(head.size()).toStdString();
}

} // namespace
