// Property-list files that are not what they seem (links to devices, FIFOs,
// oversized or refused files) and settings writes that must never lose what
// is already stored.
#include "analytics/InstallerAnalytics.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/Bundle.h"
#include "platform/system/Defaults.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using State = PropertyList::DictionaryFile::State;

const QByteArray validList = PropertyList::writeXml(QVariantMap{{"CFBundleShortVersionString", "2.0.0"}});

QByteArray tooDeep()
{
    // Written by hand: the writer itself refuses such nesting.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>deep</key>"
           + QByteArray("<array>").repeated(80) + "<string>bottom</string>" + QByteArray("</array>").repeated(80)
           + "</dict></plist>";
}

QByteArray withNulText()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>language</key>"
           "<string>a&#0;b</string></dict></plist>";
}

// Each case lays out one kind of item at `path` (inside a fresh folder).
struct Layout {
    const char *name;
    std::function<void(const QString &folder, const QString &path)> make;
    State expected;
};

const std::vector<Layout> &layouts()
{
    static const std::vector<Layout> all{
        {"missing", [](const QString &, const QString &) {}, State::absent},
        {"empty file", [](const QString &, const QString &path) { TestFiles::write(path, {}); }, State::empty},
        {"dictionary", [](const QString &, const QString &path) { TestFiles::write(path, validList); }, State::dictionary},
        {"link to a device",
         [](const QString &, const QString &path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
         State::unreadable},
        {"link to a valid list",
         [](const QString &folder, const QString &path) {
             TestFiles::write(folder + "/elsewhere.plist", validList);
             ASSERT_TRUE(QFile::link(folder + "/elsewhere.plist", path));
         },
         State::unreadable},
        {"FIFO",
         [](const QString &, const QString &path) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         State::unreadable},
        {"folder", [](const QString &, const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }, State::unreadable},
        {"oversized file",
         [](const QString &, const QString &path) {
             TestFiles::write(path, validList);
             // Sparse: the size alone must refuse it, nothing is read.
             ASSERT_TRUE(QFile(path).resize(300LL * 1024 * 1024));
         },
         State::unreadable},
        {"junk", [](const QString &, const QString &path) { TestFiles::write(path, "not a property list"); }, State::unreadable},
        {"not a dictionary",
         [](const QString &, const QString &path) { TestFiles::write(path, PropertyList::writeXml(QVariantList{"a"})); },
         State::unreadable},
        {"nested too deeply", [](const QString &, const QString &path) { TestFiles::write(path, tooDeep()); },
         State::unreadable},
        {"NUL in a text", [](const QString &, const QString &path) { TestFiles::write(path, withNulText()); },
         State::unreadable},
    };
    return all;
}

TEST(PropertyListFile, OnlyARegularFileWithinTheLimitIsRead)
{
    for (const Layout &layout : layouts()) {
        QTemporaryDir dir;
        const QString path = dir.path() + "/Info.plist";
        layout.make(dir.path(), path);
        QElapsedTimer clock;
        clock.start();
        const auto file = PropertyList::inspectDictionaryFile(path);
        EXPECT_EQ(file.state, layout.expected) << layout.name;
        EXPECT_EQ(PropertyList::readDictionaryFile(path).has_value(), layout.expected == State::dictionary)
            << layout.name;
        EXPECT_LT(clock.elapsed(), 5000) << layout.name;
    }
}

TEST(PropertyListFile, ABundleWhoseInfoIsALinkToADeviceHasNoVersion)
{
    QTemporaryDir dir;
    const QString bundle = dir.path() + "/Ombrel.app";
    ASSERT_TRUE(QDir().mkpath(bundle + "/Contents"));
    ASSERT_TRUE(QFile::link("/dev/zero", bundle + "/Contents/Info.plist"));
    EXPECT_FALSE(Bundle::at(bundle).infoString("CFBundleShortVersionString").has_value());
}

class SettingsSuite : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.path() + "/config")); }
    QString suiteFile() const { return dir.path() + "/config/com.example.suite.plist"; }
    // Every item of the test's folder with its kind and bytes (FIFOs and
    // devices are never opened).
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> items;
        std::function<void(const QString &)> visit = [&](const QString &folder) {
            const auto entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                            | QDir::NoDotAndDotDot);
            for (const QFileInfo &entry : entries) {
                const QString path = entry.filePath();
                if (entry.isSymLink())
                    items[path] = "link:" + QFile::encodeName(entry.symLinkTarget());
                else if (entry.isDir()) {
                    items[path] = "folder";
                    visit(path);
                } else if (entry.isFile()) {
                    // Size, time and head: the oversized file is not read whole.
                    QFile file(path);
                    file.open(QIODevice::ReadOnly);
                    items[path] = QByteArray::number(entry.size()) + " "
                                  + QByteArray::number(entry.lastModified().toMSecsSinceEpoch()) + " "
                                  + file.read(64 * 1024);
                }
                else
                    items[path] = "special";
            }
        };
        visit(dir.path());
        return items;
    }
    QTemporaryDir dir;
    TestSupport::ScopedVariable config{"XDG_CONFIG_HOME", dir.path() + "/config"};
};

TEST_F(SettingsSuite, ASuiteThatCannotBeReadIsNeverWritten)
{
    for (const Layout &layout : layouts()) {
        if (layout.expected != State::unreadable)
            continue;
        QDir(dir.path() + "/config").removeRecursively();
        QDir().mkpath(dir.path() + "/config");
        layout.make(dir.path() + "/config", suiteFile());
        const auto before = snapshot();

        auto suite = Defaults::suite("com.example.suite");
        ASSERT_TRUE(suite) << layout.name;
        EXPECT_FALSE(suite->string("language").has_value()) << layout.name;
        EXPECT_FALSE(suite->set("language", "de")) << layout.name;
        // The identifier is made for this run only.
        const QString id = InstallerAnalytics::analyticsID(*suite);
        EXPECT_EQ(id.size(), 36) << layout.name;
        EXPECT_EQ(snapshot(), before) << layout.name;
    }
}

TEST_F(SettingsSuite, AWriteKeepsTheOtherValuesAndReplacesTheFile)
{
    TestFiles::write(suiteFile(), PropertyList::writeXml(QVariantMap{{"units", "metric"}, {"launches", qint64(7)}}));
    ::chmod(QFile::encodeName(suiteFile()).constData(), 0640);
    auto suite = Defaults::suite("com.example.suite");
    ASSERT_TRUE(suite->set("language", "ja"));
    const auto stored = PropertyList::readDictionaryFile(suiteFile());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (QVariantMap{{"units", "metric"}, {"launches", qint64(7)}, {"language", "ja"}}));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(suiteFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary or lock file stays behind.
    EXPECT_EQ(QDir(dir.path() + "/config").entryList(QDir::Files | QDir::Hidden),
              QStringList{"com.example.suite.plist"});
}

TEST_F(SettingsSuite, TwoWritersKeepEachOthersChanges)
{
    constexpr int rounds = 40;
    auto writer = [this](const char *prefix) {
        auto suite = Defaults::suite("com.example.suite");
        for (int i = 0; i < rounds; ++i)
            EXPECT_TRUE(suite->set(QStringLiteral("%1%2").arg(prefix).arg(i), "x"));
    };
    std::thread installer(writer, "installer-");
    std::thread app(writer, "app-");
    installer.join();
    app.join();
    const auto stored = PropertyList::readDictionaryFile(suiteFile());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2 * rounds);
}

} // namespace
