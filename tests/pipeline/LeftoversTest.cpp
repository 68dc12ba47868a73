// What an install cut short leaves, finished at the next start: crafted
// Applications folders, a real mounted image in a temporary folder of the
// test's own, and the mark that keeps a running installer's items safe.

#include "PlacementFixtures.h"
#include "pipeline/DiskImage.h"
#include "pipeline/Leftovers.h"
#include "pipeline/RunningInstaller.h"
#include "platform/files/FileOperations.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <unistd.h>

namespace {

using Fixtures::entries;
using Fixtures::versionOf;

const QString identifier = "com.veltrox.ombrel";

QString hidden(const QString &kind)
{
    return FileOperations::uniqueName(".Ombrel-" + kind + "-", ".app");
}

// A bundle as a removal cut short leaves it: files gone, the property list
// among them, folders still there.
void makeHalfRemoved(const QString &path)
{
    Fixtures::makeBundle(path, identifier, "0.5");
    QFile::remove(path + "/Contents/Info.plist");
}

TEST(Leftovers, ApplicationsFolderAfterAnInterruptedInstall)
{
    struct Case {
        const char *what;
        QString installed;                 // version at Ombrel.app, empty for none
        QList<std::pair<QString, QString>> copies; // kind ("outgoing", "incoming", "removing") and version
        bool halfRemovedOutgoing;
        QString expected; // version at Ombrel.app afterwards, empty for none
    };
    const QList<Case> cases{
        {"killed between the two moves: the old copy comes back, the new one goes", "",
         {{"outgoing", "1.0"}, {"incoming", "2.0"}}, false, "1.0"},
        {"killed while the old copy was being removed after the swap", "2.0", {{"removing", "1.0"}}, false, "2.0"},
        {"killed after the swap, before the old copy's removal began", "2.0", {{"outgoing", "1.0"}}, false, "2.0"},
        {"killed while copying, with nothing installed", "", {{"incoming", "2.0"}}, false, ""},
        {"a present copy is never replaced", "2.0", {{"outgoing", "1.0"}, {"incoming", "3.0"}}, false, "2.0"},
        {"a copy half removed is never brought back", "", {{"removing", "1.0"}}, true, ""},
        {"a whole outgoing copy is chosen over a half one", "", {{"outgoing", "1.0"}}, true, "1.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir applications;
        const QString target = applications.filePath("Ombrel.app");
        if (!c.installed.isEmpty())
            Fixtures::makeBundle(target, identifier, c.installed);
        for (const auto &[kind, version] : c.copies)
            Fixtures::makeBundle(applications.filePath(hidden(kind)), identifier, version);
        if (c.halfRemovedOutgoing)
            makeHalfRemoved(applications.filePath(hidden("outgoing")));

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
    // A copy that cannot be renamed is not removed in place either.
    QFile::setPermissions(applications.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0) {
        Leftovers::discard(copy);
        EXPECT_EQ(versionOf(copy), "1.0");
    }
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

TEST(Leftovers, TemporaryFolderAfterAnInterruptedInstall)
{
    QTemporaryDir scratch;
    const QString image = scratch.filePath("Ombrel.dmg");
    Fixtures::makeImage(image, "2.0", scratch.path());
    QTemporaryDir elsewhere;
    TestFiles::write(elsewhere.filePath("kept"), "kept");
    TemporaryFolder temporary;
    const QString mounted = AppInstall::mount(QUrl::fromLocalFile(image)).toLocalFile();
    ASSERT_TRUE(QFile::exists(mounted + "/Ombrel.app/Contents/Info.plist"));
    const QString staging = FileOperations::temporaryPath("Ombrel-staged-");
    Fixtures::makeBundle(staging + "/Ombrel.app", identifier, "2.0");
    QFile::setPermissions(staging + "/Ombrel.app/Contents", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    TestFiles::write(FileOperations::temporaryPath("Ombrel-", ".dmg"), "image");
    TestFiles::write(FileOperations::temporaryPath("ombrel-download-", ".part"), "partial");
    // Not the install's own: other names, another kind, a link to elsewhere.
    const QStringList others{"Ombrel-mount-x", "Ombrel-notes.dmg", "other"};
    for (const QString &name : others)
        QDir(temporary.folder.path()).mkpath(name);
    const QString file = FileOperations::uniqueName("Ombrel-mount-");
    TestFiles::write(temporary.file(file), "a file");
    const QString link = FileOperations::uniqueName("Ombrel-staged-");
    QFile::link(elsewhere.path(), temporary.file(link));

    Leftovers::finishTemporary(QDir::tempPath(), AppInstall::Programs::deployment().hdiutil);

    QStringList expected = others + QStringList{file, link, QFileInfo(hdiutilMarkers()).fileName()};
    expected.sort();
    EXPECT_EQ(entries(temporary.folder.path()), expected);
    EXPECT_EQ(entries(hdiutilMarkers()), QStringList{}) << "the image tool still counts the volume as attached";
    EXPECT_EQ(TestFiles::read(elsewhere.filePath("kept")), "kept");
}

TEST(Leftovers, ARunningInstallersItemsAreLeftAlone)
{
    using namespace std::chrono_literals;
    QTemporaryDir applications;
    TemporaryFolder temporary;
    const QString hdiutil = AppInstall::Programs::deployment().hdiutil;
    auto running = std::make_unique<RunningInstaller>(applications.path(), temporary.folder.path(), hdiutil, 1s);
    // What the running one is in the middle of: the old copy aside, the new
    // one not yet in place, its image and staging folder.
    const QString outgoing = applications.filePath(hidden("outgoing"));
    const QString incoming = applications.filePath(hidden("incoming"));
    Fixtures::makeBundle(outgoing, identifier, "1.0");
    Fixtures::makeBundle(incoming, identifier, "2.0");
    const QString image = FileOperations::temporaryPath("Ombrel-", ".dmg");
    TestFiles::write(image, "image");
    const QString staging = FileOperations::temporaryPath("Ombrel-staged-");
    Fixtures::makeBundle(staging + "/Ombrel.app", identifier, "2.0");
    const QStringList inApplications = entries(applications.path());
    const QStringList inTemporary = entries(temporary.folder.path());

    {
        const RunningInstaller another(applications.path(), temporary.folder.path(), hdiutil, 1s);
        EXPECT_EQ(entries(applications.path()), inApplications);
        EXPECT_EQ(entries(temporary.folder.path()), inTemporary);
    }
    // Once it is over, the next start finishes its work.
    running.reset();
    const RunningInstaller next(applications.path(), temporary.folder.path(), hdiutil, 1s);
    EXPECT_EQ(entries(applications.path()), QStringList{"Ombrel.app"});
    EXPECT_EQ(versionOf(applications.filePath("Ombrel.app")), "1.0");
    EXPECT_EQ(entries(temporary.folder.path()), QStringList{});
}

} // namespace
