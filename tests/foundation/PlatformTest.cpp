/*
 * Checks property-list reading, bundle lookup and the stored settings suites against real files in
 * temporary folders. One sample dictionary is written as XML by the code under test and turned
 * into binary by libplist, so both readers meet the same values. The bundle tests lay out small
 * .app trees and read them back, and one looks at the installer in the build folder. The settings
 * tests share a fixture that redirects XDG_CONFIG_HOME before a suite is opened, which lets them
 * plant or find the suite's file themselves.
 */
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <plist/plist.h>

namespace {

// The ASSERT leaves only this helper: a file that does not open marks the test as failed, but the
// caller goes on. The file is closed on return, so the caller can read it at once.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Takes the detour through XML because libplist parses that form directly; the tree it builds is
// then written out again as binary.
QByteArray binaryPlist(const QVariantMap &values)
{
    const QByteArray xml = PropertyList::writeXml(values);
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &root);
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    // Copies the bytes, so libplist's buffer and tree can both be released before the return.
    QByteArray out(bin, static_cast<qsizetype>(length));
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

// Two texts and one integer: the integer shows whether a reader keeps the type or hands out
// everything as text.
const QVariantMap sampleInfo{
    {"CFBundleIdentifier", QStringLiteral("com.veltrox.ombrel")},
    {"CFBundleShortVersionString", QStringLiteral("2.1.0")},
    {"LSMinimumSystemVersion", qint64(14)},
};

TEST(PropertyList, ReadsXmlAndBinaryAlike)
{
    const QByteArray xml = PropertyList::writeXml(sampleInfo);
    ASSERT_TRUE(xml.startsWith("<?xml"));
    const QByteArray bin = binaryPlist(sampleInfo);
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
    // 5000 arrays opened and none closed: the reader has to come back with a refusal however deep
    // the nesting goes.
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

TEST(Bundle, ReadsInfoPlistInEitherFormAndToleratesABrokenOne)
{
    QTemporaryDir dir;
    const QString xmlApp = dir.path() + "/Xml.app";
    const QString binApp = dir.path() + "/Bin.app";
    const QString brokenApp = dir.path() + "/Broken.app";
    write(xmlApp + "/Contents/Info.plist", PropertyList::writeXml(sampleInfo));
    write(binApp + "/Contents/Info.plist", binaryPlist(sampleInfo));
    write(brokenApp + "/Contents/Info.plist", "\x00\x01 nonsense");
    write(xmlApp + "/Contents/Resources/snow.png", "png");

    // Both forms must give the same answers, so nothing here depends on which one the bundle
    // holds.
    for (const QString &path : {xmlApp, binApp}) {
        const Bundle bundle = Bundle::at(path);
        EXPECT_EQ(bundle.bundleIdentifier(), QStringLiteral("com.veltrox.ombrel"));
        EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), QStringLiteral("2.1.0"));
        EXPECT_FALSE(bundle.infoString("LSMinimumSystemVersion").has_value()); // not a text
        EXPECT_EQ(bundle.bundleURL(), QUrl::fromLocalFile(path));
    }
    EXPECT_TRUE(Bundle::at(xmlApp).resourcePath("snow", "png").has_value());
    EXPECT_FALSE(Bundle::at(xmlApp).resourcePath("AppIcon", "png").has_value());
    EXPECT_FALSE(Bundle::at(brokenApp).infoDictionary().has_value());
    EXPECT_FALSE(Bundle::at(dir.path() + "/Missing.app").infoDictionary().has_value());
}

TEST(Bundle, MainIsTheExecutablesFolderOutsideABundle)
{
    EXPECT_EQ(Bundle::main().bundlePath(), QCoreApplication::applicationDirPath());
}

TEST(Bundle, TheInstallerIsBuiltAsABundle)
{
    // The macro is a string literal joined to the path when compiling. The installer has to be
    // built in that folder before this test runs.
    const Bundle installer = Bundle::at(OMBREL_BUILD_DIR "/Ombrel Installer.app");
    EXPECT_EQ(installer.bundleIdentifier(), QStringLiteral("com.veltrox.ombrel.installer"));
    EXPECT_TRUE(installer.infoString("CFBundleShortVersionString").has_value());
    EXPECT_EQ(installer.infoString("CFBundleExecutable"), QStringLiteral("ombrel-installer"));
    EXPECT_TRUE(QFileInfo(installer.bundlePath() + "/Contents/Resources").isDir());
}

// Gives each test a config folder of its own. GoogleTest makes a new fixture object per test, so
// no keys carry over from one to the next.
class DefaultsSuite : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = qgetenv("XDG_CONFIG_HOME");
        // Has to come before a suite is opened, since suiteFile() names a path below this folder.
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", saved); }
    QString suiteFile() const { return dir.path() + "/config/com.example.suite.plist"; }
    QTemporaryDir dir;
    QByteArray saved;
};

TEST_F(DefaultsSuite, StoresTextsAndKeepsOtherKeys)
{
    auto suite = Defaults::suite("com.example.suite");
    ASSERT_TRUE(suite);
    EXPECT_FALSE(suite->string("language").has_value());
    ASSERT_TRUE(suite->set("language", "ja"));
    ASSERT_TRUE(suite->set("analyticsID", "5E0B"));
    EXPECT_EQ(suite->string("language"), QStringLiteral("ja"));
    // A second object opened by the same name must see what the first one stored.
    EXPECT_EQ(Defaults::suite("com.example.suite")->string("analyticsID"), QStringLiteral("5E0B"));
    EXPECT_EQ(suite->filePath(), suiteFile());
}

TEST_F(DefaultsSuite, BrokenFilesCountAsAnEmptySuite)
{
    // The last entry is a well-formed property list, but an array where a suite needs a
    // dictionary.
    const QByteArray broken[] = {"", "garbage", PropertyList::writeXml(QVariantList{"a", "b"})};
    for (const QByteArray &bytes : broken) {
        write(suiteFile(), bytes);
        auto suite = Defaults::suite("com.example.suite");
        ASSERT_TRUE(suite);
        EXPECT_FALSE(suite->string("language").has_value());
        // Only an empty file holds nothing that a write could lose.
        EXPECT_EQ(suite->set("language", "de"), bytes.isEmpty());
        // For "" the write succeeds and the text is there; for "garbage" the write is refused and
        // the suite still reads as empty.
        EXPECT_EQ(suite->string("language").has_value(), bytes.isEmpty());
    }
}

TEST_F(DefaultsSuite, ATextIsOnlyATextValue)
{
    write(suiteFile(), PropertyList::writeXml(QVariantMap{{"language", qint64(3)}, {"flag", true}}));
    auto suite = Defaults::suite("com.example.suite");
    EXPECT_FALSE(suite->string("language").has_value());
    EXPECT_TRUE(suite->value("flag").has_value());
}

TEST_F(DefaultsSuite, SuiteNamesThatAreNotFileNamesDoNotOpen)
{
    // Each name is empty, a dot entry or holds a slash, so joined to a folder it would not name a
    // plain file inside it.
    for (const char *name : {"", "../escape", "a/b", "..", "."})
        EXPECT_FALSE(Defaults::suite(name).has_value()) << name;
}

} // namespace
