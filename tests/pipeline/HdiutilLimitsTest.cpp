// Disk images at the limits: locked folders detached by an ordinary user,
// source trees deeper than the image format holds, and an application whose
// Info.plist is a link to a device.

#include "support/Samples.h"

#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "support/ChildProcess.h"
#include "support/PlistValuesFromElsewhere.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"
#include "values/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t ordinaryUser = 65534;

// Runs a program as the ordinary user; its exit status, -1 when it crashed
// or could not start.
int runAsUser(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setChildProcessModifier([] {
        if (setgroups(0, nullptr) != 0 || setgid(ordinaryUser) != 0 || setuid(ordinaryUser) != 0)
            _exit(120);
    });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << qPrintable(path);
}

class HdiutilLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "cannot hand the work to an ordinary user here";
        setMode(folder.path(), 0755);
        userFolder = folder.filePath("user");
        ASSERT_TRUE(QDir().mkpath(userFolder));
        ASSERT_EQ(::chown(QFile::encodeName(userFolder).constData(), ordinaryUser, ordinaryUser), 0);
        // The build may lie in a folder only root may enter: the user runs a
        // copy of the tool.
        hdiutil = folder.filePath("hdiutil");
        ASSERT_TRUE(TestFiles::copyProgramWithItsLibrary(QStringLiteral(OMBREL_TOOLS_DIR "/hdiutil"), folder.path()));
        ASSERT_EQ(runAsUser("/bin/sh", {"-c", "test -x \"$0\" && test -w \"$1\"", hdiutil, userFolder}), 0)
            << "the ordinary user cannot reach the tool or the test folders";

        // Folders that only root could enter, as an image may carry them.
        const QString source = folder.filePath("source");
        ASSERT_TRUE(TestFiles::write(source + "/Ombrel.app/Contents/MacOS/ombrel", "#!/bin/sh\n"));
        ASSERT_TRUE(TestFiles::write(source + "/Ombrel.app/Contents/Locked/Inner/secret", "x"));
        ASSERT_TRUE(TestFiles::write(source + "/Ombrel.app/Contents/Locked/note", "y"));
        setMode(source + "/Ombrel.app/Contents/Locked/Inner", 0);
        setMode(source + "/Ombrel.app/Contents/Locked", 0);
        image = folder.filePath("Ombrel.dmg");
        ASSERT_TRUE(Samples::makeImage(source, image));
        setMode(image, 0644);
        mountPoint = userFolder + "/mount";
    }

    QStringList leftoversIn(const QString &path) const
    {
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir folder;
    QString hdiutil;
    QString userFolder;
    QString image;
    QString mountPoint;
};

TEST_F(HdiutilLimits, AnOrdinaryUserDetachesAVolumeWithLockedFolders)
{
    ASSERT_EQ(
        runAsUser(hdiutil, {"attach", image, "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mountPoint}), 0);
    ASSERT_TRUE(QFileInfo::exists(mountPoint + "/Ombrel.app/Contents/Locked/Inner/secret"));

    EXPECT_EQ(runAsUser(hdiutil, {"detach", mountPoint, "-quiet", "-force"}), 0);
    EXPECT_EQ(leftoversIn(mountPoint), QStringList{});
    EXPECT_EQ(leftoversIn(userFolder), QStringList{"mount"});
}

TEST_F(HdiutilLimits, DetachThatCannotRemoveEverythingFails)
{
    ASSERT_EQ(
        runAsUser(hdiutil, {"attach", image, "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mountPoint}), 0);
    // Something the user may not remove: a folder of root's with a file.
    ASSERT_EQ(::chmod(QFile::encodeName(mountPoint).constData(), 0755), 0);
    ASSERT_TRUE(TestFiles::write(mountPoint + "/Root/kept", "z"));

    EXPECT_NE(runAsUser(hdiutil, {"detach", mountPoint, "-quiet", "-force"}), 0);
    EXPECT_TRUE(QFileInfo::exists(mountPoint + "/Root/kept"));
    // Still attached: once the obstacle is gone, detach finishes the job.
    QDir(mountPoint + "/Root").removeRecursively();
    EXPECT_EQ(runAsUser(hdiutil, {"detach", mountPoint, "-quiet", "-force"}), 0);
    EXPECT_EQ(leftoversIn(mountPoint), QStringList{});
}

TEST(HdiutilCreate, ATreeDeeperThanTheImageHoldsIsRefusedWithAClearMessage)
{
    for (const int levels : {13, 14}) {
        QTemporaryDir folder;
        const QString source = folder.filePath("source");
        QString deep = source;
        for (int level = 0; level < levels; ++level)
            deep += QStringLiteral("/L%1").arg(level);
        ASSERT_TRUE(QDir().mkpath(deep));
        const QString image = folder.filePath("deep.dmg");
        const Samples::Outcome outcome =
            Samples::run("hdiutil", {"create", "-srcfolder", source, "-volname", "Ombrel", image});
        if (levels == 13) {
            EXPECT_EQ(outcome.exitCode, 0) << qPrintable(outcome.errorOutput);
            continue;
        }
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(outcome.errorOutput.contains("too deep")) << qPrintable(outcome.errorOutput);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
}

// A hostile release: the version is read before any signature check, so the
// link must neither hang the check nor grow memory; the bundle simply has no
// version and is refused as older, without being verified.
TEST(HostileImage, AnInfoPlistThatIsALinkToADeviceGivesNoVersion)
{
    QTemporaryDir folder;
    const QString source = folder.filePath("source");
    ASSERT_TRUE(TestFiles::write(source + "/Ombrel.app/Contents/MacOS/ombrel", "#!/bin/sh\n"));
    ASSERT_TRUE(QFile::link("/dev/zero", source + "/Ombrel.app/Contents/Info.plist"));
    const QString image = folder.filePath("hostile.dmg");
    ASSERT_TRUE(Samples::makeImage(source, image));
    const QUrl volume = [&] {
        const TestSupport::ScopedVariable temporaryFolder("TMPDIR", folder.path());
        return AppInstall::mount(QUrl::fromLocalFile(image));
    }();
    ASSERT_TRUE(QFileInfo(volume.toLocalFile() + "/Ombrel.app/Contents/Info.plist").isSymLink());

    InstallerRelease release;
    release.latest = "2.0";
    release.minimum = "2.0";
    int verified = 0;
    try {
        Placement::findApp(volume, release, [&](const QUrl &, const std::stop_token &) { return ++verified > 0; });
        ADD_FAILURE() << "accepted";
    } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
        EXPECT_EQ(failure, AppInstall::Failure::older);
    }
    EXPECT_EQ(verified, 0);
    AppInstall::detach(volume);
    EXPECT_FALSE(QFileInfo::exists(volume.toLocalFile()));
}

// A hostile release whose Info.plist declares entities that would grow to
// gigabytes, or holds shared references libplist would copy as much: the
// version, read before any signature check, is refused before anything is
// expanded or copied, in a process that may not grow by more than a fraction
// of that, and the bundle is refused as older, never verified.
TEST(HostileImage, AHostileInfoPlistIsRefusedWithinBoundedMemory)
{
    auto lists = TestFiles::entityExpansions("CFBundleShortVersionString");
    lists.append({"shared references", TestSupport::sharedReferences(4, 12, "CFBundleShortVersionString")});
    for (const auto &[name, bytes] : lists) {
        SCOPED_TRACE(name);
        QTemporaryDir folder;
        const QString source = folder.filePath("source");
        ASSERT_TRUE(TestFiles::write(source + "/Ombrel.app/Contents/MacOS/ombrel", "#!/bin/sh\n"));
        ASSERT_TRUE(TestFiles::write(source + "/Ombrel.app/Contents/Info.plist", bytes));
        const QString image = folder.filePath("hostile.dmg");
        ASSERT_TRUE(Samples::makeImage(source, image));
        const QUrl volume = [&] {
            const TestSupport::ScopedVariable temporaryFolder("TMPDIR", folder.path());
            return AppInstall::mount(QUrl::fromLocalFile(image));
        }();
        ASSERT_EQ(TestFiles::read(volume.toLocalFile() + "/Ombrel.app/Contents/Info.plist"), bytes);

        const int status = TestSupport::inChildProcess([&volume] {
            if (!TestSupport::limitAddressSpaceGrowth(128LL << 20))
                return 10;
            InstallerRelease release;
            release.latest = "2.0";
            release.minimum = "2.0";
            try {
                Placement::findApp(volume, release, [](const QUrl &, const std::stop_token &) { return false; });
                return 11;
            } catch (const AppInstall::Error &thrown) {
                return thrown.failure() == AppInstall::Failure::older ? 0 : 12;
            }
        });
        EXPECT_EQ(status, 0) << "125: out of memory, -1: still reading after two minutes";
        AppInstall::detach(volume);
    }
}

} // namespace
