// Moving the installer to the Trash, and finding where a translocated
// installer really lives.

#include "PlacementFixtures.h"

#include "pipeline/TrashInstaller.h"
#include "platform/files/FileOperations.h"
#include "platform/system/Trash.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

using SetTranslocation = void (*)(const char *, const char *, bool);

SetTranslocation stub()
{
    void *handle = dlopen(PLACEMENT_TRANSLOCATION_STUB, RTLD_LAZY);
    return handle ? reinterpret_cast<SetTranslocation>(dlsym(handle, "placementStubSetTranslocation")) : nullptr;
}

// Trash services that only record what they were asked to do.
struct Recorder {
    QStringList trashed;
    QStringList recycled;
    bool trashWorks = true;

    Placement::TrashServices services(const char *library = PLACEMENT_TRANSLOCATION_STUB)
    {
        Placement::TrashServices services;
        services.moveToTrash = [this](const QString &path, QDeadlineTimer) {
            trashed << path;
            return trashWorks;
        };
        services.recycle = [this](const QStringList &paths, std::function<void()> done) {
            recycled << paths;
            QTimer::singleShot(0, QCoreApplication::instance(), done);
        };
        services.library = library;
        return services;
    }
};

} // namespace

TEST(ResolveTranslocation, AsksTheLibraryAndKeepsTheAddressOtherwise)
{
    const SetTranslocation set = stub();
    ASSERT_TRUE(set);
    const QUrl translocated = QUrl::fromLocalFile("/private/var/folders/AppTranslocation/X/d/Ombrel Installer.app");
    const QUrl original = QUrl::fromLocalFile("/Users/me/Downloads/Ombrel Installer.app");

    set("/private/var/folders/AppTranslocation/X/d/Ombrel Installer.app",
        "/Users/me/Downloads/Ombrel Installer.app", false);
    EXPECT_EQ(Placement::resolveTranslocation(translocated, PLACEMENT_TRANSLOCATION_STUB), original);
    EXPECT_EQ(Placement::resolveTranslocation(original, PLACEMENT_TRANSLOCATION_STUB), original);
    // The system's library does not exist here; neither does a wrong path.
    EXPECT_EQ(Placement::resolveTranslocation(translocated), translocated);
    EXPECT_EQ(Placement::resolveTranslocation(translocated, "/nonexistent/Security"), translocated);
    // A library without the entry points.
    EXPECT_EQ(Placement::resolveTranslocation(translocated, "libm.so.6"), translocated);

    set("/private/var/folders/AppTranslocation/X/d/Ombrel Installer.app", "", false);
    EXPECT_EQ(Placement::resolveTranslocation(translocated, PLACEMENT_TRANSLOCATION_STUB), translocated);
    set("/private/var/folders/AppTranslocation/X/d/Ombrel Installer.app",
        "/Users/me/Downloads/Ombrel Installer.app", true);
    EXPECT_EQ(Placement::resolveTranslocation(translocated, PLACEMENT_TRANSLOCATION_STUB), translocated);
    set("", "", false);
}

TEST(TrashInstaller, TrashesOnlyTheInstallersOwnBundleWhereItReallyIs)
{
    Sandbox box;
    makeBundle(box.file("Downloads/Ombrel Installer.app"), "com.veltrox.ombrel.installer", "1.0");
    makeBundle(box.file("Translocated/Ombrel Installer.app"), "com.veltrox.ombrel.installer", "1.0");
    makeBundle(box.file("Other.app"), "com.veltrox.other", "1.0");
    makeBundle(box.file("Ombrel Installer.APP"), "com.veltrox.ombrel.installer", "1.0");
    makeBundle(box.file("NoInfo.app"), "com.veltrox.ombrel.installer", "1.0");
    QFile::remove(box.file("NoInfo.app/Contents/Info.plist"));
    QDir().mkpath(box.file("bin"));
    stub()(qPrintable(box.file("Translocated/Ombrel Installer.app")), qPrintable(box.file("Downloads/Ombrel Installer.app")),
           false);

    const struct {
        QString given;
        QString trashed; // empty: nothing
    } cases[] = {
        {box.file("Translocated/Ombrel Installer.app"), box.file("Downloads/Ombrel Installer.app")},
        {box.file("Downloads/Ombrel Installer.app"), box.file("Downloads/Ombrel Installer.app")},
        {box.file("Other.app"), ""},
        {box.file("Ombrel Installer.APP"), ""},
        {box.file("NoInfo.app"), ""},
        {box.file("bin"), ""},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        Placement::trashInstaller(QUrl::fromLocalFile(c.given), recorder.services());
        EXPECT_EQ(recorder.trashed, c.trashed.isEmpty() ? QStringList() : QStringList{c.trashed})
            << c.given.toStdString();
        EXPECT_TRUE(recorder.recycled.isEmpty());
    }
    stub()("", "", false);
}

TEST(TrashInstaller, FallsBackToRecyclingAndWaitsAtMostTheGivenTime)
{
    Sandbox box;
    makeBundle(box.file("Ombrel Installer.app"), "com.veltrox.ombrel.installer", "1.0");
    const QUrl bundle = QUrl::fromLocalFile(box.file("Ombrel Installer.app"));

    // The recycle completes through the event loop: the wait ends with it.
    Recorder prompt;
    prompt.trashWorks = false;
    auto services = prompt.services();
    services.wait = std::chrono::hours(1); // only the completion ends it in time
    QElapsedTimer clock;
    clock.start();
    Placement::trashInstaller(bundle, services);
    EXPECT_EQ(prompt.recycled, QStringList{box.file("Ombrel Installer.app")});

    // The recycle never calls back: the wait gives up at its deadline.
    services.recycle = [](const QStringList &, std::function<void()>) {};
    services.wait = std::chrono::milliseconds(300);
    clock.restart();
    Placement::trashInstaller(bundle, services);
    EXPECT_GE(clock.elapsed(), 300);
}

TEST(TrashInstaller, MovesTheBundleIntoTheUsersTrash)
{
    // The process's own data folder: the Trash reads it once per run.
    const QString trash = QFile::decodeName(qgetenv("XDG_DATA_HOME")) + "/Trash/files";
    Sandbox box;
    makeBundle(box.file("Ombrel Installer.app"), "com.veltrox.ombrel.installer", "1.0");
    makeBundle(box.file("Second/Ombrel Installer.app"), "com.veltrox.ombrel.installer", "1.0");

    Placement::trashInstaller(QUrl::fromLocalFile(box.file("Ombrel Installer.app")));
    EXPECT_FALSE(QFileInfo::exists(box.file("Ombrel Installer.app")));
    EXPECT_TRUE(QFileInfo::exists(trash + "/Ombrel Installer.app/Contents/Info.plist"));

    // The platform's recycle finishes on the GUI thread's event loop.
    bool done = false;
    Trash::recycle({box.file("Second/Ombrel Installer.app")}, [&] { done = true; });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(done);
    EXPECT_FALSE(QFileInfo::exists(box.file("Second/Ombrel Installer.app")));
    EXPECT_TRUE(QFileInfo::exists(trash + "/Ombrel Installer.2.app/Contents/Info.plist"));
}

namespace {

void own(const QString &path, uid_t user)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), user, user), 0) << path.toStdString();
}

// Gives a whole tree to the user, links not followed.
void ownTree(const QString &root, uid_t user)
{
    own(root, user);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        own(it.next(), user);
}

// The probe's Trash move in a process of its own, with the environment and
// working folder given; false when it did not end within a minute.
bool trashInProbe(const QStringList &arguments, const QProcessEnvironment &environment, const QString &workingFolder)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(workingFolder);
    probe.start(PLACEMENT_PROBE, arguments);
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished();
        return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// Percent-decoding of a freedesktop Trash record's Path= value.
QString decodedPath(const QByteArray &value)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(value));
}

} // namespace

// As an ordinary user, for whom a Trash a file manager run as root left
// behind cannot be written: the call always returns, the bundle stays where
// it was when it cannot go, and nothing appears in the working folder.
TEST(TrashInstaller, AnOrdinaryUsersTrashInEveryState)
{
    if (!canRunAsUser())
        GTEST_SKIP() << "cannot hand the move to an ordinary user here";
    constexpr uid_t user = 65534;
    const QString installer = "Ombrel Installer.app";
    const QString oddName = "Ombrel\nInstaller \"quoted\" 'single' %41.app";
    struct Case {
        const char *name;
        QString bundle;                                  // under the user's Downloads
        std::function<void(const QString &home)> layout; // as root, after the home is the user's
        QString dataFolder = "data";                     // relative to the home, unless absolute
        bool trashed = true;
    };
    const Case cases[] = {
        {"info owned by root", installer,
         [](const QString &home) {
             QDir().mkpath(home + "/data/Trash/files");
             QDir().mkpath(home + "/data/Trash/info");
             ownTree(home + "/data/Trash", user);
             own(home + "/data/Trash/info", 0);
         },
         "data", false},
        {"info a file", installer,
         [](const QString &home) {
             QDir().mkpath(home + "/data/Trash/files");
             TestFiles::write(home + "/data/Trash/info", "not a folder");
             ownTree(home + "/data", user);
         },
         "data", false},
        {"files owned by root", installer,
         [](const QString &home) {
             QDir().mkpath(home + "/data/Trash/files");
             QDir().mkpath(home + "/data/Trash/info");
             ownTree(home + "/data/Trash", user);
             own(home + "/data/Trash/files", 0);
         },
         "data", false},
        {"no Trash possible", installer, [](const QString &home) { QDir().mkpath(home + "/locked"); own(home + "/locked", 0); },
         "locked/data", false},
        {"relative data folder", installer, [](const QString &) {}, "relative/data", false},
        {"no data folder yet", installer, [](const QString &) {}, "fresh/.local/share", true},
        {"newline, quotes and %41 in the name", oddName, [](const QString &) {}, "data", true},
        {"a link to the bundle", installer,
         [](const QString &home) {
             QDir(home + "/Downloads").rename("Ombrel Installer.app", "../Real.app");
             QFile::link(home + "/Real.app", home + "/Downloads/Ombrel Installer.app");
             own(home + "/Downloads/Ombrel Installer.app", user);
         },
         "data", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const QString home = box.file("home");
        const QString bundle = home + "/Downloads/" + c.bundle;
        makeBundle(bundle, "com.veltrox.ombrel.installer", "1.0");
        QDir().mkpath(box.file("cwd"));
        ownTree(home, user);
        own(box.file("cwd"), user);
        c.layout(home);
        const bool isLink = QFileInfo(bundle).isSymLink();
        const QString data = c.dataFolder.startsWith("relative") ? c.dataFolder : home + "/" + c.dataFolder;

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", data);
        ASSERT_TRUE(trashInProbe({"--user", "--trash", bundle}, environment, box.file("cwd")));

        EXPECT_EQ(entries(box.file("cwd")), QStringList());
        EXPECT_EQ(FileOperations::exists(bundle), !c.trashed);
        const QString kept = data + "/Trash/files/" + c.bundle;
        const QString record = data + "/Trash/info/" + c.bundle + ".trashinfo";
        if (!c.trashed) {
            EXPECT_FALSE(FileOperations::exists(kept));
            if (QFileInfo(data + "/Trash/info").isDir()) {
                EXPECT_EQ(entries(data + "/Trash/info"), QStringList());
            }
            continue;
        }
        EXPECT_EQ(QFileInfo(kept).isSymLink(), isLink);
        EXPECT_TRUE(QFileInfo::exists(kept + "/Contents/Info.plist"));
        if (isLink) {
            EXPECT_TRUE(QFileInfo::exists(home + "/Real.app/Contents/Info.plist"));
        }
        // The record names where the item was, one percent-encoded line.
        const QList<QByteArray> lines = TestFiles::read(record).split('\n');
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[0], "[Trash Info]");
        ASSERT_TRUE(lines[1].startsWith("Path="));
        EXPECT_EQ(decodedPath(lines[1].mid(5)), bundle);
        EXPECT_FALSE(lines[1].contains('"') || lines[1].contains('\''));
        EXPECT_TRUE(lines[2].startsWith("DeletionDate="));
        EXPECT_EQ(lines.count(lines[1]), 1);
    }
}

// Moves that never return hold the call no longer than its wait. GLib 2.74,
// told to use the desktop portal where there is no session bus, fails the
// first trash of a run and never returns from any later one: the first call
// here waits on a recycle that hangs, the second on a direct move that hangs.
TEST(TrashInstaller, MovesThatNeverEndAreGivenUpAtTheWait)
{
    Sandbox box;
    const QString first = box.file("One/Ombrel Installer.app");
    const QString second = box.file("Two/Ombrel Installer.app");
    makeBundle(first, "com.veltrox.ombrel.installer", "1.0");
    makeBundle(second, "com.veltrox.ombrel.installer", "1.0");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GTK_USE_PORTAL", "1");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + box.file("no-bus"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(trashInProbe({"--trash", "--wait", "300", first, second}, environment, box.path()));
    EXPECT_TRUE(QFileInfo::exists(first + "/Contents/Info.plist"));
    EXPECT_TRUE(QFileInfo::exists(second + "/Contents/Info.plist"));
}
