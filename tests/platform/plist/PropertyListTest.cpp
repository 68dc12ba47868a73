// Property lists read and written through libplist.

#include "platform/plist/PropertyList.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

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

} // namespace
