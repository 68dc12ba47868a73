// Moving the installer to the Trash, and finding where a translocated
// installer really lives.

#include "PlacementFixtures.h"

#include "pipeline/TrashInstaller.h"
#include "platform/system/Trash.h"
#include "support/ScopedVariable.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <dlfcn.h>
#include <gtest/gtest.h>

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
        services.moveToTrash = [this](const QString &path) {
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
    services.wait = std::chrono::seconds(60);
    QElapsedTimer clock;
    clock.start();
    Placement::trashInstaller(bundle, services);
    EXPECT_LT(clock.elapsed(), 30000);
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
    Sandbox box;
    QDir().mkpath(box.file("data"));
    const TestSupport::ScopedVariable data("XDG_DATA_HOME", box.file("data"));
    makeBundle(box.file("Ombrel Installer.app"), "com.veltrox.ombrel.installer", "1.0");
    makeBundle(box.file("Second/Ombrel Installer.app"), "com.veltrox.ombrel.installer", "1.0");

    Placement::trashInstaller(QUrl::fromLocalFile(box.file("Ombrel Installer.app")));
    EXPECT_FALSE(QFileInfo::exists(box.file("Ombrel Installer.app")));
    EXPECT_TRUE(QFileInfo::exists(box.file("data/Trash/files/Ombrel Installer.app/Contents/Info.plist")));

    // The platform's recycle finishes on the GUI thread's event loop.
    bool done = false;
    Trash::recycle({box.file("Second/Ombrel Installer.app")}, [&] { done = true; });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(done);
    EXPECT_FALSE(QFileInfo::exists(box.file("Second/Ombrel Installer.app")));
}
