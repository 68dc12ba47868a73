// The install sequence end to end: real signed images, the real stand-in
// programs, a real Applications folder in a temporary directory, and, where
// the user must not be root, the install in a child process run as an
// ordinary user.

#include "PlacementFixtures.h"
#include "support/Await.h"

#include "pipeline/BundleChecks.h"
#include "pipeline/InstallSequence.h"
#include "platform/signing/CodeSignature.h"
#include "platform/system/RunningApplications.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// Signed images made once for the whole suite.
struct Images {
    // Declared first because the paths below are initialised from it, and members are initialised
    // in declaration order.
    Sandbox box;
    QString newer = box.file("Ombrel-2.0.dmg");
    QString newerDigest;
    QString older = box.file("Ombrel-1.0.dmg");
    QString olderDigest;

    // Runs after the path members are set. An image that could not be made shows as an empty
    // digest, which the first test looks for.
    Images()
    {
        newerDigest = makeImage(newer, "2.0", box.path());
        olderDigest = makeImage(older, "1.0", box.path());
    }
    // The images are made at the first call and shared from then on, so tests must leave them
    // unchanged.
    static Images &shared()
    {
        static Images images;
        return images;
    }
};

// Only the digest varies. Both versions stay at 2.0, so passing the older image's digest together
// with the newer image gives a mismatch in the digest alone.
InstallerRelease releaseFor(const QString &digest)
{
    InstallerRelease release;
    release.latest = "2.0";
    release.minimum = "2.0";
    release.url = "https://127.0.0.1/Ombrel.dmg";
    release.sha256 = digest;
    return release;
}

// Installs the older signed release into a folder, as a previous run would.
void installOlderCopy(const QString &applications)
{
    Sandbox scratch;
    const QString volume = scratch.file("volume");
    makeBundle(volume + "/Ombrel.app", "com.veltrox.ombrel", "1.0");
    // Signed before the copy, so that the installed bundle carries the signature with it. An
    // ASSERT ends only this helper: the calling test goes on, with the failure recorded.
    ASSERT_TRUE(sign(volume + "/Ombrel.app"));
    QDir().mkpath(applications);
    ASSERT_EQ(runProgram(tool("ditto"), {"--noqtn", volume + "/Ombrel.app", applications + "/Ombrel.app"}), 0);
}

// Keeps an install's temporary objects in a folder of the test's own.
struct TemporaryFolder {
    explicit TemporaryFolder(const QString &path) : made(QDir().mkpath(path)), variable("TMPDIR", path) {}
    // Declared before the variable so that the folder exists by the time TMPDIR names it.
    bool made;
    TestSupport::ScopedVariable variable;
};

// What one install did. At most one of failure, notAllowed and otherError is set, since each comes
// from its own catch; none set means a normal end. Progress and answers keep whatever was reported
// before a throw.
struct Outcome {
    std::vector<double> progress;
    std::vector<Placement::Answer> answers;
    std::optional<AppInstall::Failure> failure;
    bool notAllowed = false;
    bool otherError = false;
};

// Runs the install in this process. The callbacks write to locals of this function, so the install
// must be over before it returns. The optional check sees each progress value from inside the
// callback, which lets a test look at the disk or at processes at that very step.
Outcome installHere(const QString &image, const InstallerRelease &release, const QString &applications,
                    Placement::Verify verify = AppInstall::isSigned,
                    const std::function<void(double)> &check = {})
{
    Outcome outcome;
    try {
        TestSupport::await(Placement::install(
            QUrl::fromLocalFile(image), release, QUrl::fromLocalFile(applications),
            Placement::AdminPrograms::deployment(), verify,
            [&](double value) {
                outcome.progress.push_back(value);
                if (check)
                    check(value);
            },
            [&](Placement::Answer answer) { outcome.answers.push_back(answer); }));
    } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
        outcome.failure = failure;
    } catch (const Placement::NotAllowed &) {
        outcome.notAllowed = true;
    } catch (...) {
        // Kept as a flag rather than passed on, so that the test still reaches its checks of what
        // is left on disk.
        outcome.otherError = true;
    }
    return outcome;
}

// The milestones in order; the copy's samples lie between 0.35 and 0.9.
void expectMilestones(const std::vector<double> &progress)
{
    std::vector<double> milestones;
    for (double value : progress) {
        // Only the first 0.35 is a milestone; a repeat is taken as a sample of the copy. Thus
        // 0.15, 0.25, 0.35, 0.35, 0.6, 0.9, 1.0 gives the five milestones and two samples. A
        // second 0.9 or 1.0 is added again and fails the comparison below.
        if (value == 0.15 || value == 0.25 || value == 0.9 || value == 1.0
            || (value == 0.35 && std::count(milestones.begin(), milestones.end(), 0.35) == 0))
            milestones.push_back(value);
        else
            EXPECT_TRUE(value >= 0.35 && value <= 0.85) << value;
    }
    EXPECT_EQ(milestones, (std::vector<double>{0.15, 0.25, 0.35, 0.9, 1.0}));
    // back() needs a value. The last check catches a sample after the end: with 0.5 following 1.0
    // the milestones would still match.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
}

// The programs an install runs as the ordinary user and the trust anchors,
// copied where that user can reach them: the build may lie in a folder only
// root may enter.
const QString &userPrograms()
{
    // Must come before the folder, whose initialiser uses it. Both are static, so the programs are
    // copied once, at the first call, and later calls only return the path.
    static const Sandbox box;
    static const QString folder = [] {
        const QString folder = box.file("programs");
        QDir().mkpath(folder);
        for (const QString name : {"hdiutil", "ditto", "spctl", "codesign", "exchange"})
            EXPECT_TRUE(TestFiles::copyProgramWithItsLibrary(tool(name), folder)) << qPrintable(name);
        QFile::copy(CodeSignature::defaultAnchors(), folder + "/anchor.pem");
        // Makes the anchors readable by the ordinary user, whatever mode came over with the copy.
        chmod(QFile::encodeName(folder + "/anchor.pem").constData(), 0644);
        return folder;
    }();
    return folder;
}

// The probe: one install in a child process, as the ordinary user.
struct ProbeOutcome {
    // Values stay as the text the probe printed, so tests compare with "0.9" and not with a
    // number.
    QStringList progress;
    QStringList answers;
    QString result;
    int status = -1;
};

ProbeOutcome installAsUser(const Sandbox &box, const QString &image, const QString &digest,
                           const QString &applications, const QString &elevation = {})
{
    // The language is fixed so that the administrator test knows which prompt to expect. The
    // image, digest, version and folder follow the options, in that order.
    QStringList arguments{"--user", "--programs", userPrograms(), "--language", "fr"};
    if (!elevation.isEmpty())
        arguments << "--elevation" << elevation;
    arguments << image << digest << "2.0" << applications;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for the child only. Its temporary objects land in the box's tmp, which UserSandbox opens
    // to every user and where the tests then look for leftovers.
    environment.insert("TMPDIR", box.file("tmp"));
    environment.insert("XDG_CONFIG_HOME", box.file("tmp"));
    process.setProcessEnvironment(environment);
    process.start(PLACEMENT_PROBE, arguments);
    // Waits two minutes at most. After a timeout the lines printed so far are still read, and an
    // absent result stays empty, which matches none of the expected ones.
    process.waitForFinished(120000);
    ProbeOutcome outcome;
    outcome.status = process.exitCode();
    // Each line is sorted by its first word, which is cut off with its space: "progress 0.9" gives
    // "0.9", "result failure replace" gives "failure replace". Other lines are ignored, and the
    // last result wins.
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("progress "))
            outcome.progress << line.mid(9);
        else if (line.startsWith("answer "))
            outcome.answers << line.mid(7);
        else if (line.startsWith("result "))
            outcome.result = line.mid(7);
    }
    return outcome;
}

// Unlike the mode of a newly made folder, chmod's is not narrowed by the umask, so 01777 and 04755
// arrive whole.
void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Whether the ordinary user reaches what an install needs: the sandboxes and
// the copies of the programs.
bool userCanInstall()
{
    // A fresh sandbox stands for those the tests will make. The probe itself does the looking, as
    // the ordinary user, because root's own view would prove nothing.
    const Sandbox box;
    return runProgram(PLACEMENT_PROBE, {"--user", "--check", box.path()}) == 0
           && runProgram(PLACEMENT_PROBE, {"--user", "--check", userPrograms()}) == 0;
}

// A sandbox prepared for a child that runs as the ordinary user.
struct UserSandbox : Sandbox {
    UserSandbox()
    {
        QDir().mkpath(file("tmp"));
        // Like /tmp: the child may create objects here, though the folder belongs to root.
        setMode(file("tmp"), 01777);
    }
};

} // namespace

// Gives a failure to make the images a test of its own. The others call shared() themselves and do
// not depend on this one having run.
TEST(InstallSequence, ImagesAreReady)
{
    ASSERT_FALSE(Images::shared().newerDigest.isEmpty()) << "cannot make a signed image";
    ASSERT_FALSE(Images::shared().olderDigest.isEmpty());
}

TEST(InstallSequence, DirectBranchPutsTheNewCopyInPlaceAndLeavesNothingBehind)
{
    const Images &images = Images::shared();
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "over an older copy" : "into an empty folder");
        Sandbox box;
        TemporaryFolder temporary(box.file("tmp"));
        // Paths reach the copy tool and the moves unchanged, whatever they hold.
        const QString applications = box.file(installed ? "Apps it's \"q\" back\\slash" : "Applications");
        QDir().mkpath(applications);
        if (installed)
            installOlderCopy(applications);

        // The end is reported while the image is still attached.
        bool mountedAtEnd = false;
        const Outcome outcome =
            installHere(images.newer, releaseFor(images.newerDigest), applications, AppInstall::isSigned,
                        [&](double value) {
                            // What is listed in tmp at 1.0 stands for the attached image. The same
                            // listing must be empty after the return, so the cleaning up falls
                            // between the two.
                            if (value == 1.0)
                                mountedAtEnd = !leftovers(box.file("tmp")).isEmpty();
                        });
        EXPECT_FALSE(outcome.failure || outcome.notAllowed || outcome.otherError);
        EXPECT_TRUE(mountedAtEnd);
        expectMilestones(outcome.progress);
        // No answer means that the administrator's branch was never taken.
        EXPECT_TRUE(outcome.answers.empty());
        EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
        EXPECT_EQ(versionOf(applications + "/Ombrel.app"), "2.0");
        EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(applications + "/Ombrel.app")));
        EXPECT_TRUE(leftovers(box.file("tmp")).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(images.newer));
        // The copy has the modes the bundle had in the image, not the mounted
        // volume's read-only ones, so its owner can replace it next time.
        for (const QString &item : {QString("/Ombrel.app"), QString("/Ombrel.app/Contents"),
                                    QString("/Ombrel.app/Contents/MacOS/Ombrel")}) {
            const QString path = applications + item;
            EXPECT_TRUE(QFileInfo(path).permissions() & QFile::WriteOwner) << path.toStdString();
            // With no buffer and size 0 the call asks only for the attribute's length, so a
            // negative value means it could not be found, and zero or more that it was left on the
            // copy.
            EXPECT_LT(::lgetxattr(QFile::encodeName(path).constData(), "user.ombrel.volume-mode", nullptr, 0), 0);
        }
    }
}

TEST(InstallSequence, FailuresLeaveTheInstalledCopyAndNoTemporaryObjects)
{
    const Images &images = Images::shared();
    const struct {
        const char *name;
        QString digest;
        Placement::Verify verify;
        AppInstall::Failure expected;
        // Reports made before the failure: none for a wrong digest, 0.15 and 0.25 for a bundle
        // refused in the image, and at least 0.35 as well once the copy has begun.
        size_t progressReported;
    } cases[] = {
        {"digest mismatch", images.olderDigest, AppInstall::isSigned, AppInstall::Failure::unverified, 0},
        // The bundle in the image passes, its copy does not.
        {"copy fails verify", images.newerDigest,
         [](const QUrl &bundle, const std::stop_token &) { return bundle.toLocalFile().contains("/Ombrel-mount-"); },
         AppInstall::Failure::notOurs, 3},
        {"image not genuine", images.newerDigest, [](const QUrl &, const std::stop_token &) { return false; },
         AppInstall::Failure::notOurs, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        TemporaryFolder temporary(box.file("tmp"));
        const QString applications = box.file("Applications");
        installOlderCopy(applications);

        const Outcome outcome = installHere(images.newer, releaseFor(c.digest), applications, c.verify);
        EXPECT_EQ(outcome.failure, c.expected);
        EXPECT_EQ(outcome.progress.size() >= c.progressReported, true);
        // 0.9 comes only after the copy has passed its check, so none of these failures may reach
        // it.
        EXPECT_EQ(std::count(outcome.progress.begin(), outcome.progress.end(), 0.9), 0);
        // The number of samples during a copy varies, so 3 is only a minimum; 0 and 2 must match
        // exactly.
        if (c.progressReported < 3) {
            EXPECT_EQ(outcome.progress.size(), c.progressReported);
        }
        EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
        EXPECT_EQ(versionOf(applications + "/Ombrel.app"), "1.0");
        EXPECT_TRUE(leftovers(box.file("tmp")).isEmpty());
    }
}

TEST(InstallSequence, AsksRunningCopiesAtTheTargetToQuitAndLeavesOthersAlone)
{
    const Images &images = Images::shared();
    Sandbox box;
    TemporaryFolder temporary(box.file("tmp"));
    const QString applications = box.file("Applications");
    makeBundle(applications + "/Ombrel.app", "com.veltrox.ombrel", "1.0", 1, PLACEMENT_FAKE_APP);
    // Same identifier, version and program as the copy at the target: only the path tells the two
    // apart.
    makeBundle(box.file("Elsewhere/Ombrel.app"), "com.veltrox.ombrel", "1.0", 1, PLACEMENT_FAKE_APP);
    QProcess atTarget, elsewhere;
    atTarget.start(applications + "/Ombrel.app/Contents/MacOS/Ombrel", QStringList{});
    elsewhere.start(box.file("Elsewhere/Ombrel.app/Contents/MacOS/Ombrel"), QStringList{});
    ASSERT_TRUE(atTarget.waitForStarted() && elsewhere.waitForStarted());
    // waitForStarted says only that the process was launched; the pause gives both programs a
    // moment to get going.
    QThread::msleep(100);

    // The copy is complete before running copies are asked to quit.
    bool runningAtCopyEnd = false;
    const Outcome outcome = installHere(images.newer, releaseFor(images.newerDigest), applications,
                                        AppInstall::isSigned, [&](double value) {
                                            if (value != 0.9)
                                                return;
                                            // The identifier fits both copies, so the process id
                                            // picks the one at the target. If it is not found, the
                                            // flag stays false and the test fails.
                                            for (const RunningApplication &application :
                                                 RunningApplication::withBundleIdentifier("com.veltrox.ombrel"))
                                                if (application.processIdentifier() == atTarget.processId())
                                                    runningAtCopyEnd = !application.isTerminated();
                                        });
    EXPECT_FALSE(outcome.failure || outcome.otherError);
    EXPECT_TRUE(runningAtCopyEnd);
    EXPECT_EQ(versionOf(applications + "/Ombrel.app"), "2.0");
    // The state is looked at first because waitForFinished answers false for a process that has
    // already ended.
    EXPECT_TRUE(atTarget.state() == QProcess::NotRunning || atTarget.waitForFinished(5000));
    EXPECT_EQ(atTarget.exitStatus(), QProcess::CrashExit); // ended by SIGTERM
    EXPECT_EQ(elsewhere.state(), QProcess::Running);
    elsewhere.kill();
    elsewhere.waitForFinished();
}

TEST(InstallSequence, SwapThatCannotMoveTheOldCopyAsideKeepsIt)
{
    if (!canRunAsUser())
        GTEST_SKIP() << "only root can hand the install to an ordinary user";
    ASSERT_TRUE(userCanInstall());
    const Images &images = Images::shared();
    UserSandbox box;
    // The user may write the folder and the old copy, but the folder's sticky
    // bit keeps anyone but the owner from renaming the old copy.
    const QString applications = box.file("Applications");
    installOlderCopy(applications);
    // Set after the older copy is installed. Root owns both the folder and the copy, so the child
    // is not the owner the sticky bit lets through.
    setMode(applications, 01777);
    setMode(applications + "/Ombrel.app", 0777);

    const ProbeOutcome outcome = installAsUser(box, images.newer, images.newerDigest, applications);
    EXPECT_EQ(outcome.result, "failure replace");
    // The install took both for writable and stayed in the direct branch. With 0.9 reported, the
    // failure lies in the swap and not in the copy.
    EXPECT_TRUE(outcome.answers.isEmpty());
    EXPECT_TRUE(outcome.progress.contains("0.9"));
    EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
    EXPECT_EQ(versionOf(applications + "/Ombrel.app"), "1.0");
    EXPECT_TRUE(leftovers(box.file("tmp")).isEmpty());
}

TEST(InstallSequence, AdministratorBranchAnswersAndCleansUp)
{
    if (!canRunAsUser())
        GTEST_SKIP() << "only root can hand the install to an ordinary user";
    ASSERT_TRUE(userCanInstall());
    const Images &images = Images::shared();
    // In French, the language installAsUser hands to the probe.
    const QString prompt = InstallerStrings::of(InstallerLanguage::fr).installer.adminPrompt;
    const struct {
        const char *name;
        QString folderName;
        bool folderWritable; // else only the installed copy is off limits
        bool installed;
        QString elevation;  // "root": the set-user-ID substitute; else a script's exit status
        QString answer;
        QString result;
        QString finalVersion;
    } cases[] = {
        {"allowed, folder not writable", "Applications", false, false, "root", "allowed", "ok", "2.0"},
        {"allowed, copy not writable", "Applications", true, true, "root", "allowed", "ok", "2.0"},
        {"allowed, awkward path", "Apps it's \"quoted\" back\\slash", false, true, "root", "allowed", "ok", "2.0"},
        {"declined", "Applications", false, true, "126", "declined", "not_allowed", "1.0"},
        {"failed", "Applications", false, true, "1", "failed", "failure replace", "1.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UserSandbox box;
        const QString applications = box.file(c.folderName);
        if (c.installed)
            installOlderCopy(applications);
        QDir().mkpath(applications);
        // With 0777 the folder is open, and only the root-owned copy inside stands in the way;
        // with 0755 the user cannot write the folder either.
        setMode(applications, c.folderWritable ? 0777 : 0755);

        const QString elevationFolder = box.file("elevation");
        QDir().mkpath(elevationFolder);
        QString elevation = elevationFolder + "/elevate";
        if (c.elevation == "root") {
            ASSERT_TRUE(QFile::copy(PLACEMENT_FAKE_ELEVATION, elevation));
            // The owner comes before the mode, since chown may clear the set-user-ID bit.
            ASSERT_EQ(chown(QFile::encodeName(elevation).constData(), 0, 0), 0);
            setMode(elevation, 04755);
        } else {
            QFile script(elevation);
            script.open(QIODevice::WriteOnly);
            // Records its second argument, the prompt, beside itself without a trailing newline,
            // so that the text can be compared exactly, then exits with the case's status: 126 is
            // expected to count as declined, 1 as failed.
            script.write("#!/bin/sh\nprintf '%s' \"$2\" > \"$0.prompt\"\nexit " + c.elevation.toUtf8() + "\n");
            script.close();
            setMode(elevation, 0755);
        }
        // The script runs as the ordinary user and has to create its .prompt file in this folder.
        setMode(elevationFolder, 01777);

        const ProbeOutcome outcome = installAsUser(box, images.newer, images.newerDigest, applications, elevation);
        // A skip here once hid an install refused before the prompt.
        if (c.elevation == "root" && outcome.result == "failure replace" && !QFileInfo::exists(elevation + ".prompt"))
            FAIL() << "the elevation never ran: refused before the prompt, or set-user-ID programs do not run here";
        EXPECT_EQ(outcome.answers, QStringList{c.answer});
        EXPECT_EQ(outcome.result, c.result);
        // If the elevation never ran there is no such file, the text read is empty and the
        // comparison fails.
        QFile recorded(elevation + ".prompt");
        recorded.open(QIODevice::ReadOnly);
        EXPECT_EQ(QString::fromUtf8(recorded.readAll()), prompt);
        EXPECT_EQ(versionOf(applications + "/Ombrel.app"), c.finalVersion);
        if (c.result == "ok") {
            EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(applications + "/Ombrel.app")));
        }
        // Holds for declined and failed installs too: no incoming copy may stay beside the old
        // one.
        EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
        EXPECT_TRUE(leftovers(box.file("tmp")).isEmpty()) << leftovers(box.file("tmp")).join(' ').toStdString();
    }
}
