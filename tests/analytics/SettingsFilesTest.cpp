// Property-list files that are not what they seem (links to devices, FIFOs,
// oversized or refused files) and settings writes that must never lose what
// is already stored.
#include "analytics/InstallerAnalytics.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/Bundle.h"
#include "platform/system/Defaults.h"
#include "support/ChildProcess.h"
#include "support/PlistValues.h"
#include "support/PlistValuesFromElsewhere.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using State = PropertyList::DictionaryFile::State;

const QByteArray validList = PropertyList::writeXml(QVariantMap{{"CFBundleShortVersionString", "2.0.0"}});

QByteArray tooDeep()
{
    // Written by hand: the writer itself refuses such nesting.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>deep</key>"
           + QByteArray("<array>").repeated(600) + "<string>bottom</string>" + QByteArray("</array>").repeated(600)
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
         State::declined},
        {"junk", [](const QString &, const QString &path) { TestFiles::write(path, "not a property list"); }, State::junk},
        {"not a dictionary",
         [](const QString &, const QString &path) { TestFiles::write(path, PropertyList::writeXml(QVariantList{"a"})); },
         State::declined},
        {"nested too deeply", [](const QString &, const QString &path) { TestFiles::write(path, tooDeep()); },
         State::declined},
        {"NUL in a text", [](const QString &, const QString &path) { TestFiles::write(path, withNulText()); },
         State::declined},
        {"entities declared",
         [](const QString &, const QString &path) {
             TestFiles::write(path, TestFiles::entityExpansions("language").constFirst().second);
         },
         State::declined},
    };
    static const std::vector<Layout> withForms = [] {
        std::vector<Layout> layouts = all;
        for (const auto &[name, bytes] : TestSupport::junkFiles())
            layouts.push_back({name, [bytes](const QString &, const QString &path) { TestFiles::write(path, bytes); },
                               State::junk});
        for (const auto &[name, bytes] : TestSupport::notListsInAListsForm())
            layouts.push_back({name, [bytes](const QString &, const QString &path) { TestFiles::write(path, bytes); },
                               State::declined});
        return layouts;
    }();
    return withForms;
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

uint permissionsOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : ~0u;
}

// Another program that rewrites a file in place, without the suite's lock:
// in a process of its own, it cuts the file, writes its first `cut` bytes,
// and is held there until the test lets it write the rest of them.
class InPlaceWriter {
public:
    InPlaceWriter(const QString &path, const QByteArray &bytes, qsizetype cut)
    {
        if (::pipe2(m_held, O_CLOEXEC) != 0 || ::pipe2(m_go, O_CLOEXEC) != 0)
            return;
        const QByteArray name = QFile::encodeName(path);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
            const bool cutShort = fd >= 0 && ::ftruncate(fd, 0) == 0 && writeAll(fd, bytes.constData(), cut);
            char go = 0;
            if (!cutShort || ::write(m_held[1], "h", 1) != 1 || ::read(m_go[0], &go, 1) != 1)
                ::_exit(1);
            ::_exit(writeAll(fd, bytes.constData() + cut, bytes.size() - cut) ? 0 : 2);
        }
        // Only the child's ends stay open there: a child that ends early ends the waits.
        ::close(m_held[1]);
        ::close(m_go[0]);
    }
    ~InPlaceWriter()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_held[0]);
        ::close(m_go[1]);
    }

    // True once the file is cut short and the writer held.
    bool held()
    {
        char said = 0;
        return m_pid > 0 && ::read(m_held[0], &said, 1) == 1;
    }

    // Lets it write the rest; its exit status once it ended.
    int finish()
    {
        [[maybe_unused]] const auto sent = ::write(m_go[1], "g", 1);
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static bool writeAll(int fd, const char *bytes, qsizetype size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, bytes, size_t(size));
            if (n <= 0)
                return false;
            bytes += n;
            size -= n;
        }
        return true;
    }

    int m_held[2] = {-1, -1};
    int m_go[2] = {-1, -1};
    pid_t m_pid = -1;
};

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

TEST_F(SettingsSuite, AnUnreadableSuiteIsMovedAsideWhenItIsARegularFileAndNeverTouchedOtherwise)
{
    for (const Layout &layout : layouts()) {
        if (layout.expected != State::unreadable && layout.expected != State::junk
            && layout.expected != State::declined)
            continue;
        SCOPED_TRACE(layout.name);
        const QString config = dir.path() + "/config";
        QDir(config).removeRecursively();
        QDir().mkpath(config);
        layout.make(config, suiteFile());
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(suiteFile()).constData(), &info), 0);
        const bool regular = S_ISREG(info.st_mode);
        EXPECT_EQ(regular, layout.expected != State::unreadable);
        // Only a settled regular file that is no property list goes aside.
        const bool movable = layout.expected == State::junk;
        if (regular) {
            ASSERT_EQ(::chmod(QFile::encodeName(suiteFile()).constData(), 0640), 0);
        }
        const auto before = snapshot();

        auto suite = Defaults::suite("com.example.suite");
        ASSERT_TRUE(suite);
        EXPECT_FALSE(suite->string("language").has_value());
        EXPECT_EQ(suite->write("language", "de"), movable);
        if (!movable) {
            // A link, a FIFO, a device, a folder or a file the reader declines
            // stays as it is.
            EXPECT_EQ(snapshot(), before);
            continue;
        }
        // The bytes are kept aside, under a name that says when; a fresh suite
        // holds the new value.
        const QStringList aside = QDir(config).entryList({"com.example.suite.plist.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(QRegularExpression(R"(^com\.example\.suite\.plist\.unreadable-\d{8}T\d{6}Z$)")
                        .match(aside[0])
                        .hasMatch())
            << aside[0].toStdString();
        EXPECT_EQ(snapshot().value(config + "/" + aside[0]), before.value(suiteFile()));
        EXPECT_EQ(PropertyList::readDictionaryFile(suiteFile()), (QVariantMap{{"language", "de"}}));
        EXPECT_EQ(permissionsOf(suiteFile()), 0640u);
        EXPECT_EQ(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    }
}

// The identifier made for a suite that held junk is the one the next run
// sends. One kept in a list that can be read but not written back as
// stored, or in a list the suite links to, is read, by every run alike, and
// the file left as it is.
TEST_F(SettingsSuite, AnUnreadableSuiteKeepsTheIdentifierFromOneRunToTheNext)
{
    for (const qint64 size : {qint64(7)}) {
        const QString name = QStringLiteral("junk-%1").arg(size);
        const QString file = dir.path() + "/config/" + name + ".plist";
        TestFiles::write(file, "garbage");
        ASSERT_TRUE(QFile(file).resize(size));
        auto suite = Defaults::suite(name);
        const QString id = InstallerAnalytics::analyticsID(*suite);
        ASSERT_TRUE(Defaults::waitForWrites(QDeadlineTimer(30000)));
        const auto stored = PropertyList::readDictionaryFile(file);
        ASSERT_TRUE(stored) << size;
        EXPECT_EQ(stored->value("analyticsID"), id) << size;
    }

    const QByteArray id = "6F1C2B4E-9A7D-4E3B-8C21-0D5F6A7B8C9D";
    auto lists = TestSupport::readOnlyLists({{"analyticsID", id}, {"language", "ru"}});
    lists.append({"a link to a valid list",
                  PropertyList::writeXml(QVariantMap{{"analyticsID", QString::fromLatin1(id)}, {"language", "ru"}}),
                  {}});
    for (int row = 0; row < lists.size(); ++row) {
        const auto &list = lists[row];
        SCOPED_TRACE(list.name);
        // A suite of its own for each row: what one run set stays with it.
        const QString name = QStringLiteral("kept-%1").arg(row);
        const QString config = dir.path() + "/config";
        const QString file = config + "/" + name + ".plist";
        const bool link = row == lists.size() - 1;
        if (link) {
            TestFiles::write(dir.path() + "/elsewhere.plist", list.bytes);
            ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere.plist", file));
        } else {
            TestFiles::write(file, list.bytes);
        }
        const auto before = snapshot();
        for (int run = 0; run < 2; ++run) {
            auto suite = Defaults::suite(name);
            EXPECT_EQ(InstallerAnalytics::analyticsID(*suite), QString::fromLatin1(id));
            EXPECT_EQ(suite->string("language"), QStringLiteral("ru"));
            EXPECT_FALSE(suite->write("language", "de"));
        }
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(TestFiles::read(link ? dir.path() + "/elsewhere.plist" : file), list.bytes);
    }
}

TEST_F(SettingsSuite, AWriteKeepsTheOtherValuesAndReplacesTheFile)
{
    TestFiles::write(suiteFile(), PropertyList::writeXml(QVariantMap{{"units", "metric"}, {"launches", qint64(7)}}));
    ::chmod(QFile::encodeName(suiteFile()).constData(), 0640);
    auto suite = Defaults::suite("com.example.suite");
    ASSERT_TRUE(suite->write("language", "ja"));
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
            EXPECT_TRUE(suite->write(QStringLiteral("%1%2").arg(prefix).arg(i), "x"));
    };
    std::thread installer(writer, "installer-");
    std::thread app(writer, "app-");
    installer.join();
    app.join();
    const auto stored = PropertyList::readDictionaryFile(suiteFile());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2 * rounds);
}

// Another program rewrites the suite in place while a write runs: the write
// reads the file cut to nothing or part written, and only then does the other
// program write more. The write must neither move that file aside nor replace
// it: what the other program wrote stays, with the file's mode, and once it
// is whole the next write adds its key to every one of its keys.
TEST_F(SettingsSuite, AFileAnotherProgramRewritesInPlaceIsNeitherMovedAsideNorReplaced)
{
    QVariantMap theirs;
    for (int i = 0; i < 50; ++i)
        theirs.insert(QStringLiteral("key%1").arg(i), QStringLiteral("value %1").arg(i));
    const QByteArray bytes = PropertyList::writeXml(theirs);
    const struct {
        const char *name;
        qsizetype cut;
        qsizetype end;
    } cases[] = {
        {"cut to nothing, then written whole", 0, bytes.size()},
        {"half written, then the rest", bytes.size() / 2, bytes.size()},
        // Junk at both reads, but not the same junk.
        {"a quarter written, then three quarters", bytes.size() / 4, bytes.size() * 3 / 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestFiles::write(suiteFile(), bytes);
        ASSERT_EQ(::chmod(QFile::encodeName(suiteFile()).constData(), 0644), 0);
        InPlaceWriter other(suiteFile(), bytes.left(c.end), c.cut);
        ASSERT_TRUE(other.held());

        // A part of a list is declined at once; what looks empty is looked
        // at again after the settle step, while the other program goes on.
        std::optional<int> otherEnded;
        auto suite = Defaults::suite("com.example.suite", Defaults::lockWait, [&] { otherEnded = other.finish(); });
        EXPECT_FALSE(suite->write("language", "de"));
        EXPECT_EQ(otherEnded.has_value(), c.cut == 0);
        if (!otherEnded)
            otherEnded = other.finish();
        EXPECT_EQ(otherEnded, 0);
        EXPECT_EQ(TestFiles::read(suiteFile()), bytes.left(c.end));
        EXPECT_EQ(permissionsOf(suiteFile()), 0644u);
        EXPECT_EQ(QDir(dir.path() + "/config").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"com.example.suite.plist"});
        if (c.end < bytes.size())
            continue;

        ASSERT_TRUE(suite->write("language", "de"));
        QVariantMap expected = theirs;
        expected.insert("language", "de");
        EXPECT_EQ(PropertyList::readDictionaryFile(suiteFile()), expected);
        EXPECT_EQ(permissionsOf(suiteFile()), 0644u);
    }
}

// Another program that changes the suite, without the lock, once the test
// lets it: in a process of its own, held until then.
class HeldChange {
public:
    explicit HeldChange(std::function<bool()> change)
    {
        if (::pipe2(m_go, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            char go = 0;
            ::_exit(::read(m_go[0], &go, 1) == 1 && change() ? 0 : 1);
        }
        ::close(m_go[0]);
    }
    ~HeldChange()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_go[1]);
    }
    // Lets it change the file; its exit status once it ended.
    int release()
    {
        [[maybe_unused]] const auto sent = ::write(m_go[1], "g", 1);
        int status = 0;
        const bool ended = m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int m_go[2] = {-1, -1};
    pid_t m_pid = -1;
};

// What is moved aside is the very file judged junk: when another program
// changed it after it was judged (rewrote it in place with junk of the same
// length, or put a copy of it in its place), nothing is moved and nothing
// replaced; the next write moves aside what it judged itself.
TEST_F(SettingsSuite, OnlyTheFileJudgedIsMovedAside)
{
    const QByteArray judged = "junk of one length: AAAA";
    const QByteArray theirs = "junk of one length: BBBB";
    const QByteArray name = QFile::encodeName(suiteFile());
    // Made here: the forked child allocates nothing.
    const QByteArray copy = name + ".theirs";
    const std::pair<const char *, std::function<bool()>> changes[] = {
        {"rewritten in place with junk of the same length",
         [&] {
             const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
             return fd >= 0 && ::pwrite(fd, theirs.constData(), size_t(theirs.size()), 0) == theirs.size();
         }},
        {"replaced by a file of the same bytes",
         [&] {
             const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
             return fd >= 0 && ::write(fd, judged.constData(), size_t(judged.size())) == judged.size()
                    && ::fchmod(fd, 0644) == 0 && ::rename(copy.constData(), name.constData()) == 0;
         }},
    };
    const QString config = dir.path() + "/config";
    for (const auto &[what, change] : changes) {
        SCOPED_TRACE(what);
        QDir(config).removeRecursively();
        QDir().mkpath(config);
        TestFiles::write(suiteFile(), judged);
        ASSERT_EQ(::chmod(name.constData(), 0644), 0);
        // An hour old: any write of theirs gives it another time, however
        // coarse the file system's clock.
        const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), anHourAgo, 0), 0);
        HeldChange other(change);
        int otherEnded = -1;
        auto suite = Defaults::suite("com.example.suite", Defaults::lockWait, [&] { otherEnded = other.release(); });
        EXPECT_FALSE(suite->write("language", "de"));
        EXPECT_EQ(otherEnded, 0);
        const QByteArray now = TestFiles::read(suiteFile());
        EXPECT_EQ(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"com.example.suite.plist"});

        // Left alone, it is judged again and that file goes aside.
        auto settled = Defaults::suite("com.example.suite", Defaults::lockWait, [] {});
        ASSERT_TRUE(settled->write("language", "de"));
        const QStringList aside = QDir(config).entryList({"com.example.suite.plist.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(TestFiles::read(config + "/" + aside[0]), now);
        EXPECT_EQ(PropertyList::readDictionaryFile(suiteFile()), (QVariantMap{{"language", "de"}}));
    }
}

// The lock is opened as the suite itself is: anything but a regular file
// there can be no writer's lock, and nobody waits on it.
TEST_F(SettingsSuite, ALockThatIsNotARegularFileRefusesTheWriteAtOnce)
{
    const QString lock = suiteFile() + ".lock";
    const std::pair<const char *, std::function<void()>> layouts[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0); }},
        {"link to a device", [&] { ASSERT_TRUE(QFile::link("/dev/zero", lock)); }},
        {"folder", [&] { ASSERT_TRUE(QDir().mkpath(lock)); }},
        {"link to a regular file", [&] {
             TestFiles::write(dir.path() + "/elsewhere", "1\nsomeone\n\n");
             ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", lock));
         }},
        {"dangling link", [&] { ASSERT_TRUE(QFile::link(dir.path() + "/nothing", lock)); }},
    };
    for (const auto &[name, make] : layouts) {
        SCOPED_TRACE(name);
        QDir(dir.path() + "/config").removeRecursively();
        QDir().mkpath(dir.path() + "/config");
        make();
        const auto before = snapshot();
        // A wait far longer than the test allows: the refusal must not use it.
        auto suite = Defaults::suite("com.example.suite", std::chrono::minutes(10));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(suite->write("language", "de"));
        EXPECT_LT(clock.elapsed(), 60000);
        // The value is this run's all the same.
        suite->set("language", "fr");
        EXPECT_EQ(suite->string("language"), QStringLiteral("fr"));
        EXPECT_TRUE(Defaults::waitForWrites(QDeadlineTimer(60000)));
        EXPECT_EQ(snapshot(), before);
    }
}

// Another writer's lock: taken over when its process is gone or it is older
// than 30 s, as Qt's own lock files are; waited for otherwise.
TEST_F(SettingsSuite, AnotherWritersLockIsTakenOverOnlyWhenStale)
{
    const QString lock = suiteFile() + ".lock";
    QProcess ended;
    ended.start("/bin/true");
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 gone = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const auto now = QDateTime::currentDateTime();

    struct Case {
        const char *name;
        QByteArray contents;
        QDateTime modified;
        bool takenOver;
    };
    const Case cases[] = {
        {"its process is gone", QByteArray::number(gone) + "\nombrel-installer\n" + host + "\n", now, true},
        {"its number is another program's now", self + "\nsomeone-else\n" + host + "\n", now, true},
        {"older than 30 s", self + "\n" + ownName + "\n" + host + "\n", now.addSecs(-60), true},
        {"fresh, its writer running", self + "\n" + ownName + "\n" + host + "\n", now, false},
        {"fresh, from another machine", QByteArray::number(gone) + "\nombrel-installer\nelsewhere\n", now, false},
        // Past what is read of a lock: judged by its age alone.
        {"5,000 bytes, older than 30 s",
         (QByteArray::number(gone) + "\nombrel-installer\n" + host + "\n" + QByteArray(5000, 'x')).left(5000),
         now.addSecs(-60), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(suiteFile());
        TestFiles::write(lock, c.contents);
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(c.modified, QFileDevice::FileModificationTime));
        file.close();

        auto suite = Defaults::suite("com.example.suite", std::chrono::milliseconds(300));
        EXPECT_EQ(suite->write("language", "de"), c.takenOver);
        EXPECT_EQ(QFileInfo::exists(suiteFile()), c.takenOver);
        EXPECT_EQ(TestFiles::read(lock), c.takenOver ? QByteArray("<missing>") : c.contents);
        QFile::remove(lock);
    }

    // Qt's own lock file, held by a writer that is running.
    QLockFile other(lock);
    ASSERT_TRUE(other.lock());
    EXPECT_FALSE(Defaults::suite("com.example.suite", std::chrono::milliseconds(300))->write("language", "de"));
    other.unlock();
    EXPECT_TRUE(Defaults::suite("com.example.suite")->write("language", "de"));
}

// A lock another writer holds fresh never holds the caller: the identifier
// and the language are kept for the run at once and written in the order set
// once the lock is free.
TEST_F(SettingsSuite, WritesWaitForAHeldLockInTheBackgroundAndLandInOrder)
{
    QLockFile other(suiteFile() + ".lock");
    ASSERT_TRUE(other.lock());
    auto suite = Defaults::suite("com.example.suite");
    const QString id = InstallerAnalytics::analyticsID(*suite);
    suite->set("language", "ja");
    suite->set("language", "ko");
    // Nothing was written yet, and nothing waited for it.
    EXPECT_EQ(Defaults::pendingWrites(), 3);
    EXPECT_FALSE(QFileInfo::exists(suiteFile()));
    EXPECT_EQ(suite->string("analyticsID"), id);
    EXPECT_EQ(suite->string("language"), QStringLiteral("ko"));

    other.unlock();
    ASSERT_TRUE(Defaults::waitForWrites(QDeadlineTimer(60000)));
    EXPECT_EQ(PropertyList::readDictionaryFile(suiteFile()), (QVariantMap{{"analyticsID", id}, {"language", "ko"}}));
}

// The settings file read at launch, holding a document whose entities would
// grow to hundreds of megabytes, or another list that took the readers
// minutes and gigabytes: declined before anything is expanded or copied
// (the reading process may not grow by more than a fraction of that, nor
// spend seconds), and left as it is by the next write.
TEST_F(SettingsSuite, AHostileSuiteIsDeclinedWithinBoundedMemoryAndTime)
{
    const QString config = dir.path() + "/config";
    auto lists = TestFiles::entityExpansions("language");
    lists += TestSupport::hostileLists("language");
    for (const auto &[name, bytes] : lists) {
        SCOPED_TRACE(name);
        TestFiles::write(suiteFile(), bytes);
        const int status = TestSupport::inChildProcess([] {
            const rlimit cpu{10, 10};
            if (!TestSupport::limitAddressSpaceGrowth(128LL << 20) || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
                return 10;
            auto suite = Defaults::suite("com.example.suite");
            if (!suite || suite->string("language").has_value())
                return 11;
            return suite->write("language", "de") ? 12 : 0;
        });
        EXPECT_EQ(status, 0) << "125: out of memory, -1: out of CPU time";
        EXPECT_EQ(TestFiles::read(suiteFile()), bytes);
        EXPECT_EQ(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"com.example.suite.plist"});
    }
}

// Lists another program wrote, holding what this system never writes: each
// keeps every key and value through a write of one more key, in its own
// form. Lists the reader declines, and a list of another kind than a
// dictionary, stay byte for byte: the write fails, and the value is this
// run's.
TEST_F(SettingsSuite, EveryListAnotherProgramWroteKeepsItsValuesOrIsLeftByteForByte)
{
    for (const auto &list : TestSupport::listsFromElsewhere("userCity")) {
        SCOPED_TRACE(list.name);
        TestFiles::write(suiteFile(), list.bytes);
        auto suite = Defaults::suite("com.example.suite");
        const auto before = PropertyList::readDictionaryFile(suiteFile());
        ASSERT_TRUE(before);
        EXPECT_EQ(TestSupport::difference(list.value, suite->value("userCity").value_or(QVariant())).toStdString(), "");
        ASSERT_TRUE(suite->write("language", "de"));
        const QByteArray written = TestFiles::read(suiteFile());
        EXPECT_EQ(written.startsWith("bplist00"), list.bytes.startsWith("bplist00"));
        QVariantMap expected = *before;
        expected.insert("language", QStringLiteral("de"));
        const auto after = PropertyList::readDictionaryFile(suiteFile());
        ASSERT_TRUE(after);
        EXPECT_EQ(TestSupport::difference(expected, *after).toStdString(), "");
        QFile::remove(suiteFile());
    }
    // Lists read only give their values; the write fails and leaves them.
    for (const auto &list : TestSupport::readOnlyLists({{"userCity", "Oslo"}})) {
        SCOPED_TRACE(list.name);
        TestFiles::write(suiteFile(), list.bytes);
        auto suite = Defaults::suite("com.example.suite");
        EXPECT_EQ(suite->string("userCity"), QStringLiteral("Oslo"));
        EXPECT_EQ(suite->value("other"), list.values.value("other").isValid() ? std::optional(list.values.value("other"))
                                                                            : std::nullopt);
        EXPECT_FALSE(suite->write("language", "de"));
        EXPECT_EQ(TestFiles::read(suiteFile()), list.bytes);
        EXPECT_EQ(QDir(dir.path() + "/config").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"com.example.suite.plist"});
    }
    auto declined = TestSupport::declinedLists("userCity");
    declined.append({"a list whose top is no dictionary", PropertyList::writeXml(QVariantList{"userCity"})});
    for (const auto &[name, bytes] : declined) {
        SCOPED_TRACE(name);
        TestFiles::write(suiteFile(), bytes);
        auto suite = Defaults::suite("com.example.suite");
        EXPECT_FALSE(suite->write("language", "de"));
        EXPECT_EQ(TestFiles::read(suiteFile()), bytes);
        EXPECT_EQ(QDir(dir.path() + "/config").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"com.example.suite.plist"});
        suite->set("language", "fr");
        EXPECT_EQ(suite->string("language"), QStringLiteral("fr"));
        ASSERT_TRUE(Defaults::waitForWrites(QDeadlineTimer(60000)));
        EXPECT_EQ(TestFiles::read(suiteFile()), bytes);
    }
}

// Another program's suite, in either form, keeps every value it holds, and
// its form, through a write of one key. A text the form cannot carry (XML
// holds no escape character) is refused for that suite, and its file stays
// as it was.
TEST_F(SettingsSuite, EveryValueAnotherProgramStoredSurvivesAWriteInTheSuitesOwnForm)
{
    using namespace TestSupport;
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        const QByteArray bytes =
            binary ? TestFiles::binaryPlist(givenValues(false)) : PropertyList::writeXml(givenValues(true));
        ASSERT_FALSE(bytes.isEmpty());
        TestFiles::write(suiteFile(), bytes);
        auto suite = Defaults::suite("com.example.suite");
        ASSERT_TRUE(suite->write("language", "de"));

        QVariantMap expected = readValues(!binary);
        expected.insert("language", QStringLiteral("de"));
        const QByteArray written = TestFiles::read(suiteFile());
        EXPECT_EQ(written.startsWith("bplist00"), binary);
        const auto stored = PropertyList::readDictionary(written);
        ASSERT_TRUE(stored);
        EXPECT_EQ(difference(expected, *stored).toStdString(), "");

        const QString escape = QStringLiteral("\u001b[0m");
        EXPECT_EQ(suite->write("note", escape), binary);
        if (binary)
            EXPECT_EQ(suite->string("note"), escape);
        else
            EXPECT_EQ(TestFiles::read(suiteFile()), written);
        EXPECT_EQ(QDir(dir.path() + "/config").entryList(QDir::Files | QDir::Hidden),
                  QStringList{"com.example.suite.plist"});
        QFile::remove(suiteFile());
    }
}

// A value another program stored that the writer would store otherwise: a
// binary list's ASCII string holding a byte over 0x7f, which libplist writes
// back changed. The write is refused and the file kept as it was.
TEST_F(SettingsSuite, AWriteThatWouldChangeAnotherValueIsRefused)
{
    QByteArray bytes = TestFiles::binaryPlist({{"note", "abXY"}, {"units", "metric"}});
    const qsizetype at = bytes.indexOf("abXY");
    ASSERT_GT(at, 0);
    bytes[at + 2] = '\xff';
    TestFiles::write(suiteFile(), bytes);
    auto suite = Defaults::suite("com.example.suite");
    EXPECT_FALSE(suite->write("language", "de"));
    EXPECT_EQ(TestFiles::read(suiteFile()), bytes);
    EXPECT_EQ(QDir(dir.path() + "/config").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"com.example.suite.plist"});
}

// A suite the user's own process cannot open (mode 000) is no junk: as an
// ordinary user, the write fails and the file stays as it is, values, mode
// and all, with nothing beside it.
TEST_F(SettingsSuite, ASuiteTheUserCannotOpenIsLeftAsItIs)
{
    // A folder of its own that the ordinary user can reach, wherever the
    // test itself runs.
    QTemporaryDir reachable(QStringLiteral("/tmp/ombrel-suite-XXXXXX"));
    ASSERT_TRUE(reachable.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(reachable.path()).constData(), 0755), 0);
    const QString config = reachable.path() + "/config";
    const QString file = config + "/com.example.suite.plist";
    const QByteArray bytes = PropertyList::writeXml(QVariantMap{{"units", "metric"}});
    ASSERT_TRUE(TestFiles::write(file, bytes));
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const QString &item : {config, file})
            ASSERT_EQ(::chown(QFile::encodeName(item).constData(), TestSupport::ordinaryUser, TestSupport::ordinaryUser), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0), 0);

    const TestSupport::ScopedVariable home("XDG_CONFIG_HOME", config);
    const int status = TestSupport::inChildProcess([root] {
        if (root && !TestSupport::becomeOrdinaryUser())
            return 10;
        auto suite = Defaults::suite("com.example.suite");
        if (!suite)
            return 11;
        return suite->write("language", "de") ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0u);
    ::chmod(QFile::encodeName(file).constData(), 0600);
    EXPECT_EQ(TestFiles::read(file), bytes);
    EXPECT_EQ(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"com.example.suite.plist"});
}

// With the descriptors running out at every step of a write, the suite is
// never moved aside and never lost: it holds its values, and the new one
// only when the write succeeded.
TEST_F(SettingsSuite, NoDescriptorLeftNeverLosesTheSuite)
{
    const QString config = dir.path() + "/config";
    const QVariantMap before{{"units", "metric"}};
    bool succeeded = false;
    for (int free = 0; free <= 8; ++free) {
        SCOPED_TRACE(free);
        TestFiles::write(suiteFile(), PropertyList::writeXml(before));
        const int status = TestSupport::inChildProcess([free] {
            if (!TestSupport::limitDescriptors(free))
                return 10;
            auto suite = Defaults::suite("com.example.suite");
            if (!suite)
                return 11;
            return suite->write("language", "de") ? 0 : 1;
        });
        ASSERT_TRUE(status == 0 || status == 1) << status;
        QVariantMap expected = before;
        if (status == 0)
            expected.insert("language", "de");
        succeeded = succeeded || status == 0;
        EXPECT_EQ(PropertyList::readDictionaryFile(suiteFile()), expected);
        EXPECT_EQ(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"com.example.suite.plist"});
    }
    // Enough descriptors were left at the end for the write to go through.
    EXPECT_TRUE(succeeded);
}

} // namespace
