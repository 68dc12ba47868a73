// What an install cut short leaves, finished at the next start: crafted
// Applications folders, real runs (the probe, in processes of their own) with
// real mounted images in a temporary folder of the test's own, other file
// systems mounted at the install's names, and the marks that keep a running
// installer's items safe.

#include "PlacementFixtures.h"
#include "pipeline/DiskImage.h"
#include "pipeline/Leftovers.h"
#include "pipeline/RunningInstaller.h"
#include "platform/files/FileOperations.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fixtures::entries;
using Fixtures::versionOf;

const QString identifier = "com.veltrox.ombrel";

QString hidden(const QString &kind)
{
    return FileOperations::uniqueName(".Ombrel-" + kind + "-", ".app");
}

TEST(Leftovers, ApplicationsFolderAfterAnInterruptedInstall)
{
    enum State { whole, half, changedLast };
    struct Copy {
        QString kind; // "outgoing", "incoming" or "removing"
        QString version;
        State state = whole; // half: its program gone, as a removal cut short leaves it
        QString name = {};   // an outgoing copy's name, when not the next in turn
    };
    struct Case {
        const char *what;
        QString installed;  // version at Ombrel.app, empty for none
        QList<Copy> copies; // in the order they were made (moved aside)
        QString expected;   // version at Ombrel.app afterwards, empty for none
    };
    const QList<Case> cases{
        {"killed between the two moves: the old copy comes back, the new one goes", "",
         {{"outgoing", "1.0"}, {"incoming", "2.0"}}, "1.0"},
        {"killed while the old copy was being removed after the swap", "2.0", {{"removing", "1.0"}}, "2.0"},
        {"killed after the swap, before the old copy's removal began", "2.0", {{"outgoing", "1.0"}}, "2.0"},
        {"killed while copying, with nothing installed", "", {{"incoming", "2.0"}}, ""},
        {"a present copy is never replaced", "2.0", {{"outgoing", "1.0"}, {"incoming", "3.0"}}, "2.0"},
        {"a copy half removed is never brought back", "", {{"removing", "1.0", half}}, ""},
        {"two whole outgoing copies: the one moved aside last comes back", "",
         {{"outgoing", "1.0"}, {"outgoing", "1.1"}}, "1.1"},
        {"an older whole copy beside a newer half one: the whole one comes back", "",
         {{"outgoing", "1.0"}, {"outgoing", "1.1", half}}, "1.0"},
        {"an older half copy beside a newer whole one: the whole one comes back", "",
         {{"outgoing", "1.0", half}, {"outgoing", "1.1"}}, "1.1"},
        {"a chmod on the older copy does not make it the newer", "",
         {{"outgoing", "1.0", changedLast}, {"outgoing", "1.1"}}, "1.1"},
        {"a copy named under a clock set later still yields to the next one moved aside", "",
         {{"outgoing", "1.0", whole, ".Ombrel-outgoing-FFFFFFFF-FFF0-4000-8000-000000000000.app"},
          {"outgoing", "1.1"}},
         "1.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir applications;
        const QString target = applications.filePath("Ombrel.app");
        if (!c.installed.isEmpty())
            Fixtures::makeBundle(target, identifier, c.installed);
        QStringList changed;
        for (const Copy &copy : c.copies) {
            const QString name = !copy.name.isEmpty()      ? copy.name
                                 : copy.kind == "outgoing" ? Leftovers::outgoingName(applications.path())
                                                           : hidden(copy.kind);
            const QString path = applications.filePath(name);
            Fixtures::makeBundle(path, identifier, copy.version);
            if (copy.state == half)
                QDir(path + "/Contents/MacOS").removeRecursively();
            if (copy.state == changedLast)
                changed.append(path);
        }
        for (const QString &path : changed)
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther);

        Leftovers::finishApplications(applications.path());

        EXPECT_EQ(entries(applications.path()), c.expected.isEmpty() ? QStringList{} : QStringList{"Ombrel.app"});
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(versionOf(target), c.expected);
        }
    }
}

TEST(Leftovers, LeavesWhatIsNotAnInstallsOwn)
{
    QTemporaryDir applications;
    QTemporaryDir elsewhere;
    Fixtures::makeBundle(elsewhere.filePath("Ombrel.app"), identifier, "1.0");
    const QString link = hidden("outgoing");
    QFile::link(elsewhere.filePath("Ombrel.app"), applications.filePath(link));
    const QStringList others{".Ombrel-outgoing-old.app", ".Ombrel-incoming-" + QUuid().toString() + ".app",
                             "Other.app", ".hidden"};
    for (const QString &name : others)
        Fixtures::makeBundle(applications.filePath(name), identifier, "1.0");

    Leftovers::finishApplications(applications.path());

    // A link is not a copy to bring back, nor anything to enter and remove.
    QStringList expected = others + QStringList{link};
    expected.sort();
    EXPECT_EQ(entries(applications.path()), expected);
    EXPECT_EQ(versionOf(elsewhere.filePath("Ombrel.app")), "1.0");
}

TEST(Leftovers, DiscardingRenamesBeforeItRemoves)
{
    QTemporaryDir applications;
    const QString copy = applications.filePath(hidden("outgoing"));
    Fixtures::makeBundle(copy, identifier, "1.0");
    const QByteArray path = QFile::encodeName(copy);
    // A copy that cannot be renamed is not removed in place either, though
    // its insides could be. Nothing keeps root from renaming in a folder it
    // cannot write, but nobody renames a mount point: the copy is mounted
    // on itself (the same file system, so the removal would enter it).
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_EQ(::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr), 0);
    else
        QFile::setPermissions(applications.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    Leftovers::discard(copy);
    EXPECT_EQ(versionOf(copy), "1.0");
    if (root)
        ASSERT_EQ(::umount2(path.constData(), MNT_DETACH), 0);
    else
        QFile::setPermissions(applications.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Leftovers::discard(copy);
    EXPECT_EQ(entries(applications.path()), QStringList{});
}

struct TemporaryFolder {
    QTemporaryDir folder{QDir::tempPath() + "/ombrel-leftovers-XXXXXX"};
    TestSupport::ScopedVariable tmpdir{"TMPDIR", folder.path()};
    QString file(const QString &name) const { return folder.filePath(name); }
};

QString hdiutilMarkers()
{
    return QDir::tempPath() + QStringLiteral("/ombrel-hdiutil-%1").arg(::getuid());
}

// An install's items in a process of its own (the probe), with its image
// attached; it lives until end, and then ends as a killed run does.
class HeldRun {
public:
    explicit HeldRun(const QString &image)
    {
        m_process.start(PLACEMENT_PROBE, {"--hold", image});
        m_process.waitForStarted(-1);
        while (m_folder.isEmpty() && m_process.state() == QProcess::Running && m_process.waitForReadyRead(-1))
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith("holding "))
                    m_folder = line.mid(8);
            }
    }
    ~HeldRun() { end(); }
    QString folder() const { return m_folder; }
    void end()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(-1);
    }

private:
    QProcess m_process;
    QString m_folder;
};

// A run folder as a killed run leaves it, made here: nobody holds it.
QString endedRunFolder(const QString &temporary)
{
    const QString folder = temporary + "/" + FileOperations::uniqueName("Ombrel-run-");
    QDir().mkpath(folder);
    return folder;
}

TEST(Leftovers, TemporaryFolderAfterInterruptedRuns)
{
    QTemporaryDir scratch;
    const QString image = scratch.filePath("Ombrel.dmg");
    Fixtures::makeImage(image, "2.0", scratch.path());
    QTemporaryDir elsewhere;
    TestFiles::write(elsewhere.filePath("kept"), "kept");
    TemporaryFolder temporary;

    // The first ends; the second stays alive, mid-install, while a third
    // start finishes what the first left.
    HeldRun first(image);
    HeldRun second(image);
    ASSERT_FALSE(first.folder().isEmpty());
    ASSERT_FALSE(second.folder().isEmpty());
    first.end();
    const QStringList secondsItems = entries(second.folder());
    ASSERT_EQ(secondsItems.size(), 3) << secondsItems.join(' ').toStdString();
    // A run killed while a staging folder it locked was being filled, with a
    // link to elsewhere in it.
    const QString killed = endedRunFolder(temporary.folder.path());
    const QString staging = killed + "/" + FileOperations::uniqueName("Ombrel-staged-");
    Fixtures::makeBundle(staging + "/Ombrel.app", identifier, "2.0");
    QFile::link(elsewhere.path(), staging + "/Ombrel.app/Contents/elsewhere");
    QFile::setPermissions(staging + "/Ombrel.app/Contents", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Not the install's own: other names, another kind, a link to elsewhere.
    const QStringList others{"Ombrel-run-x", "other", FileOperations::uniqueName("Ombrel-mount-")};
    for (const QString &name : others)
        QDir(temporary.folder.path()).mkpath(name);
    const QString file = FileOperations::uniqueName("Ombrel-run-");
    TestFiles::write(temporary.file(file), "a file");
    const QString link = FileOperations::uniqueName("Ombrel-run-");
    QFile::link(elsewhere.path(), temporary.file(link));

    const QString hdiutil = AppInstall::Programs::deployment().hdiutil;
    Leftovers::finishTemporary(temporary.folder.path(), hdiutil);

    QStringList expected = others + QStringList{file, link, QFileInfo(hdiutilMarkers()).fileName(),
                                                QFileInfo(second.folder()).fileName()};
    expected.sort();
    EXPECT_EQ(entries(temporary.folder.path()), expected);
    EXPECT_EQ(entries(second.folder()), secondsItems) << "a living run's items were touched";
    EXPECT_EQ(entries(hdiutilMarkers()).size(), 1) << "the living run's volume is attached, the ended one's not";
    EXPECT_EQ(TestFiles::read(elsewhere.filePath("kept")), "kept");

    // Once the second is over too, the next start finishes its items.
    second.end();
    Leftovers::finishTemporary(temporary.folder.path(), hdiutil);
    EXPECT_FALSE(QFileInfo::exists(second.folder()));
    EXPECT_EQ(entries(hdiutilMarkers()), QStringList{}) << "the image tool still counts a volume as attached";
}

struct Mounted {
    QByteArray path;
    explicit Mounted(const QString &at) : path(QFile::encodeName(at))
    {
        QDir().mkpath(at);
        mounted = ::mount("ombrel-test", path.constData(), "tmpfs", 0, "size=1m") == 0;
    }
    ~Mounted()
    {
        if (mounted)
            ::umount2(path.constData(), MNT_DETACH);
    }
    // Still a file system of its own.
    bool stillMounted() const
    {
        struct stat here {};
        struct stat above {};
        return ::stat(path.constData(), &here) == 0 && ::stat((path + "/..").constData(), &above) == 0
               && here.st_dev != above.st_dev;
    }
    bool mounted = false;
};

TEST(Leftovers, NothingOnAnotherFileSystemIsRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root (CI runs as root)";
    TemporaryFolder temporary;
    // Another program's file systems at an ended run's mount point, and deep
    // inside its staging folder.
    const QString killed = endedRunFolder(temporary.folder.path());
    const Mounted atMountPoint(killed + "/" + FileOperations::uniqueName("Ombrel-mount-"));
    const Mounted deep(killed + "/" + FileOperations::uniqueName("Ombrel-staged-") + "/Ombrel.app/Contents/data");
    ASSERT_TRUE(atMountPoint.mounted && deep.mounted);
    TestFiles::write(QFile::decodeName(atMountPoint.path) + "/data", "theirs");
    TestFiles::write(QFile::decodeName(deep.path) + "/data", "theirs too");

    Leftovers::finishTemporary(temporary.folder.path(), AppInstall::Programs::deployment().hdiutil);

    EXPECT_EQ(TestFiles::read(QFile::decodeName(atMountPoint.path) + "/data"), "theirs");
    EXPECT_EQ(TestFiles::read(QFile::decodeName(deep.path) + "/data"), "theirs too");
    EXPECT_TRUE(atMountPoint.stillMounted());
    EXPECT_TRUE(deep.stillMounted());
}

TEST(Leftovers, ARunningInstallersMarkOnTheApplicationsFolder)
{
    QTemporaryDir applications;
    TemporaryFolder temporary;
    const QString hdiutil = AppInstall::Programs::deployment().hdiutil;
    auto running = std::make_unique<RunningInstaller>(applications.path());
    ASSERT_TRUE(running->marked());
    // The mark is shared: any number of installers hold it at once, and none
    // holds the folder alone while one does.
    {
        const int fd = ::open(QFile::encodeName(applications.path()).constData(), O_RDONLY | O_DIRECTORY);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0) << "another installer could not take its mark";
        ::close(fd);
    }
    // What the running one is in the middle of: the old copy aside, the new
    // one not yet in place.
    Fixtures::makeBundle(applications.filePath(Leftovers::outgoingName(applications.path())), identifier, "1.0");
    Fixtures::makeBundle(applications.filePath(hidden("incoming")), identifier, "2.0");
    const QStringList inApplications = entries(applications.path());
    {
        const RunningInstaller another(applications.path());
        EXPECT_TRUE(another.marked());
        another.finish(temporary.folder.path(), hdiutil);
        EXPECT_EQ(entries(applications.path()), inApplications);
    }
    // Once it is over, the next start finishes its work.
    running.reset();
    const RunningInstaller next(applications.path());
    next.finish(temporary.folder.path(), hdiutil);
    EXPECT_EQ(entries(applications.path()), QStringList{"Ombrel.app"});
    EXPECT_EQ(versionOf(applications.filePath("Ombrel.app")), "1.0");
}

} // namespace
