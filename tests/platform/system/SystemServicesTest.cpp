/*
 * Checks Bundle and Defaults through real files. Most bundle tests lay out .app folders in a
 * temporary directory and read them back through Bundle::at, while two look at the running test
 * program and at the installer the build produced. The Defaults tests share a fixture that points
 * XDG_CONFIG_HOME into a temporary directory, so their suites are written there and not in the
 * user's own configuration. Values go in through write() or as a ready-made file, and come out
 * through string(), which gives a value for texts only.
 */
#include "platform/plist/PropertyList.h"
#include "platform/system/Bundle.h"
#include "platform/system/Defaults.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The version key is a number on purpose: infoString must not turn 14 into a text.
const QVariantMap sampleInfo{
    {"CFBundleIdentifier", QStringLiteral("com.veltrox.ombrel")},
    {"CFBundleShortVersionString", QStringLiteral("2.1.0")},
    {"LSMinimumSystemVersion", qint64(14)},
};

TEST(Bundle, ReadsInfoPlistInEitherFormAndToleratesABrokenOne)
{
    QTemporaryDir dir;
    const QString xmlApp = dir.path() + "/Xml.app";
    const QString binApp = dir.path() + "/Bin.app";
    const QString brokenApp = dir.path() + "/Broken.app";
    TestFiles::write(xmlApp + "/Contents/Info.plist", PropertyList::writeXml(sampleInfo));
    TestFiles::write(binApp + "/Contents/Info.plist", TestFiles::binaryPlist(sampleInfo));
    TestFiles::write(brokenApp + "/Contents/Info.plist", "\x00\x01 nonsense");
    TestFiles::write(xmlApp + "/Contents/Resources/snow.png", "png");

    // The same expectations run on both forms, so the XML and the binary reader cannot drift
    // apart.
    for (const QString &path : {xmlApp, binApp}) {
        const Bundle bundle = Bundle::at(path);
        EXPECT_EQ(bundle.bundleIdentifier(), QStringLiteral("com.veltrox.ombrel"));
        EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), QStringLiteral("2.1.0"));
        EXPECT_FALSE(bundle.infoString("LSMinimumSystemVersion").has_value()); // not a text
        EXPECT_EQ(bundle.bundleURL(), QUrl::fromLocalFile(path));
    }
    // This bundle has one resource, snow.png, so the second lookup shows that an absent file gives
    // no path.
    EXPECT_TRUE(Bundle::at(xmlApp).resourcePath("snow", "png").has_value());
    EXPECT_FALSE(Bundle::at(xmlApp).resourcePath("AppIcon", "png").has_value());
    // A plist that cannot be parsed and a bundle that does not exist give the same answer, no
    // dictionary, and neither may throw.
    EXPECT_FALSE(Bundle::at(brokenApp).infoDictionary().has_value());
    EXPECT_FALSE(Bundle::at(dir.path() + "/Missing.app").infoDictionary().has_value());
}

TEST(Bundle, LooksUpItsDefaultStringTable)
{
    QTemporaryDir dir;
    const QString app = dir.path() + "/Ombrel.app";
    // Covers what the parser of string tables must cope with: a comment, escaped quotes inside a
    // value, and an entry without spaces around its equals sign.
    TestFiles::write(app + "/Contents/Resources/en.lproj/Localizable.strings",
                     "/* names */\n\"Ombrel\" = \"Ombrel \\\"Beta\\\"\";\n\"Other\"=\"x\";\n");
    TestFiles::write(dir.path() + "/Plain.app/Contents/Info.plist", PropertyList::writeXml(sampleInfo));
    const Bundle bundle = Bundle::at(app);
    EXPECT_EQ(bundle.localizedString("Ombrel"), QStringLiteral("Ombrel \"Beta\""));
    EXPECT_EQ(bundle.localizedString("Other"), QStringLiteral("x"));
    EXPECT_FALSE(bundle.localizedString("Missing").has_value());
    // This bundle has an Info.plist but no string table, so even a key known elsewhere gives
    // nothing.
    EXPECT_FALSE(Bundle::at(dir.path() + "/Plain.app").localizedString("Ombrel").has_value());
}

TEST(Bundle, MainIsTheExecutablesFolderOutsideABundle)
{
    EXPECT_EQ(Bundle::main().bundlePath(), QCoreApplication::applicationDirPath());
}

TEST(Bundle, TheInstallerIsBuiltAsABundle)
{
    // Reads the build's own output, so the installer bundle has to be built before this test runs.
    const Bundle installer = Bundle::at(OMBREL_BUILD_DIR "/Ombrel Installer.app");
    EXPECT_EQ(installer.bundleIdentifier(), QStringLiteral("com.veltrox.ombrel.installer"));
    EXPECT_TRUE(installer.infoString("CFBundleShortVersionString").has_value());
    EXPECT_EQ(installer.infoString("CFBundleExecutable"), QStringLiteral("ombrel-installer"));
    EXPECT_TRUE(QFileInfo(installer.bundlePath() + "/Contents/Resources").isDir());
}

// Gives each test a fresh configuration folder. The order of the members matters: config takes its
// value from dir.path(), so dir must be declared, and so constructed, before it.
class DefaultsSuite : public ::testing::Test {
protected:
    QString suiteFile() const { return dir.path() + "/config/com.example.suite.plist"; }
    QTemporaryDir dir;
    TestSupport::ScopedVariable config{"XDG_CONFIG_HOME", dir.path() + "/config"};
};

TEST_F(DefaultsSuite, StoresTextsAndKeepsOtherKeys)
{
    auto suite = Defaults::suite("com.example.suite");
    ASSERT_TRUE(suite);
    // The suite's file does not exist yet: opening the suite succeeds all the same and the key is
    // simply absent.
    EXPECT_FALSE(suite->string("language").has_value());
    ASSERT_TRUE(suite->write("language", "ja"));
    ASSERT_TRUE(suite->write("analyticsID", "5E0B"));
    EXPECT_EQ(suite->string("language"), QStringLiteral("ja"));
    // A second suite object finds the key, so the write did not stay inside the first one.
    EXPECT_EQ(Defaults::suite("com.example.suite")->string("analyticsID"), QStringLiteral("5E0B"));
    EXPECT_EQ(suite->filePath(), suiteFile());
}

TEST_F(DefaultsSuite, BrokenFilesCountAsAnEmptySuite)
{
    // (A list of another kind than a dictionary is still a list, and kept:
    // see the settings files' own tests.)
    const QByteArray broken[] = {"", "garbage"};
    // The second round overwrites the good file the first one left, so each kind of breakage is
    // met by a newly opened suite.
    for (const QByteArray &bytes : broken) {
        TestFiles::write(suiteFile(), bytes);
        auto suite = Defaults::suite("com.example.suite");
        ASSERT_TRUE(suite);
        EXPECT_FALSE(suite->string("language").has_value());
        // A write replaces it; what was there is kept aside (see the
        // settings files' own tests).
        EXPECT_TRUE(suite->write("language", "de"));
        EXPECT_EQ(suite->string("language"), QStringLiteral("de"));
    }
}

TEST_F(DefaultsSuite, ATextIsOnlyATextValue)
{
    TestFiles::write(suiteFile(), PropertyList::writeXml(QVariantMap{{"language", qint64(3)}, {"flag", true}}));
    auto suite = Defaults::suite("com.example.suite");
    EXPECT_FALSE(suite->string("language").has_value());
    // value() gives entries of other types, which string() holds back.
    EXPECT_TRUE(suite->value("flag").has_value());
}

TEST_F(DefaultsSuite, SuiteNamesThatAreNotFileNamesDoNotOpen)
{
    // The name becomes part of a file path, as suiteFile() shows, so an empty name, a dot name or
    // one with a slash must be turned down before it can lead out of the folder.
    for (const char *name : {"", "../escape", "a/b", "..", "."})
        EXPECT_FALSE(Defaults::suite(name).has_value()) << name;
}

} // namespace
