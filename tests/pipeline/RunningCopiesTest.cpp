// Asking running copies of the application at the target to quit.

#include "PlacementFixtures.h"
#include "support/Await.h"

#include "pipeline/InstallSequence.h"
#include "platform/system/RunningApplications.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace Fixtures;

namespace {

// A running copy of a bundle, started from the bundle's own executable.
std::unique_ptr<QProcess> launch(const QString &bundle, bool ignoreTerminate = false)
{
    auto process = std::make_unique<QProcess>();
    process->start(bundle + "/Contents/MacOS/Ombrel", ignoreTerminate ? QStringList{"--ignore-term"} : QStringList{});
    // Waits without a time limit; a null result means the program could not be started, which
    // callers check before using the pointer.
    if (!process->waitForStarted(-1))
        return nullptr;
    // Wait until the process runs the bundle's program (and has set up its
    // signal handling), as the installer would see it.
    QElapsedTimer clock;
    clock.start();
    // Gives up after ten seconds and returns the process even if it never settled, so a test then
    // fails on its own expectations and does not hang.
    while (clock.elapsed() < 10000) {
        QFile status(QString("/proc/%1/status").arg(process->processId()));
        status.open(QIODevice::ReadOnly);
        const QByteArray text = status.readAll();
        // The exe link names the program the process is really executing, and state S means it is
        // sleeping, so its start-up work has given way to waiting.
        if (QFile::symLinkTarget(QString("/proc/%1/exe").arg(process->processId())).endsWith("/MacOS/Ombrel")
            && text.contains("State:\tS"))
            break;
        QThread::msleep(10);
    }
    return process;
}

// Compares process identifiers because other copies with the same bundle identifier may be running
// on the machine; their presence must not affect the answer.
bool found(const QString &identifier, qint64 pid)
{
    for (const RunningApplication &application : RunningApplication::withBundleIdentifier(identifier))
        if (application.processIdentifier() == pid)
            return true;
    return false;
}

} // namespace

TEST(RunningApplications, FindsBundlesByTheirIdentifier)
{
    Sandbox box;
    makeBundle(box.file("A/Ombrel.app"), "com.veltrox.ombrel", "1.0", 1, PLACEMENT_FAKE_APP);
    // Both bundles run the same program under the same executable name, Ombrel, so only the bundle
    // identifier can tell them apart.
    makeBundle(box.file("B/Other.app"), "com.veltrox.other", "1.0", 1, PLACEMENT_FAKE_APP);
    auto ours = launch(box.file("A/Ombrel.app"));
    auto other = launch(box.file("B/Other.app"));
    ASSERT_TRUE(ours && other);

    EXPECT_TRUE(found("com.veltrox.ombrel", ours->processId()));
    EXPECT_FALSE(found("com.veltrox.ombrel", other->processId()));
    EXPECT_TRUE(found("com.veltrox.other", other->processId()));
    // Other copies may be listed too, so only our own process is checked. If it were missing the
    // loop would check nothing; the found() expectation above covers that case.
    for (const RunningApplication &application : RunningApplication::withBundleIdentifier("com.veltrox.ombrel"))
        if (application.processIdentifier() == ours->processId()) {
            EXPECT_EQ(application.bundlePath(), box.file("A/Ombrel.app"));
        }
    ours->kill();
    other->kill();
    ours->waitForFinished();
    other->waitForFinished();
}

TEST(QuitRunningCopies, AsksOnlyCopiesAtTheTargetAndWaitsForThem)
{
    Sandbox box;
    makeBundle(box.file("Applications/Ombrel.app"), "com.veltrox.ombrel", "1.0", 1, PLACEMENT_FAKE_APP);
    // Has the same identifier as the target, so only its location can spare it from being asked to
    // quit.
    makeBundle(box.file("Elsewhere/Ombrel.app"), "com.veltrox.ombrel", "1.0", 1, PLACEMENT_FAKE_APP);
    // The target as the install names it may go through a symbolic link.
    QFile::link(box.file("Applications"), box.file("Linked"));
    auto first = launch(box.file("Applications/Ombrel.app"));
    auto second = launch(box.file("Applications/Ombrel.app"));
    auto elsewhere = launch(box.file("Elsewhere/Ombrel.app"));
    ASSERT_TRUE(first && second && elsewhere);

    // The path given here differs as text from the one the copies were launched from, so they
    // match only if the link is resolved.
    TestSupport::await(Placement::quitRunningCopies(QUrl::fromLocalFile(box.file("Linked/Ombrel.app")), {},
                                                    std::chrono::milliseconds(100)));
    // The wait ended because they were gone, not because it gave up.
    EXPECT_FALSE(found("com.veltrox.ombrel", first->processId()));
    EXPECT_FALSE(found("com.veltrox.ombrel", second->processId()));
    first->waitForFinished();
    // QProcess reports CrashExit for a process ended by a signal, so the copy was terminated and
    // did not simply finish by itself.
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(elsewhere->state(), QProcess::Running);
    elsewhere->kill();
    elsewhere->waitForFinished();
}

TEST(QuitRunningCopies, GivesUpOnACopyThatIgnoresTheRequest)
{
    Sandbox box;
    makeBundle(box.file("Applications/Ombrel.app"), "com.veltrox.ombrel", "1.0", 1, PLACEMENT_FAKE_APP);
    auto stubborn = launch(box.file("Applications/Ombrel.app"), true);
    ASSERT_TRUE(stubborn);

    int pauses = 0;
    QElapsedTimer clock;
    clock.start();
    // Must return although the copy never quits, so the number of passes has to be limited.
    TestSupport::await(Placement::quitRunningCopies(QUrl::fromLocalFile(box.file("Applications/Ombrel.app")), {},
                                                    std::chrono::milliseconds(10)));
    // The pauses are not counted but derived from the time taken: at 10 ms each, 50 pauses mean
    // that at least 500 ms went by.
    pauses = int(clock.elapsed() / 10);
    EXPECT_GE(pauses, 50);
    // The copy is only asked to quit, never killed, so it must outlive the wait.
    EXPECT_EQ(stubborn->state(), QProcess::Running);

    // Cancelling shortens the pauses but keeps the passes bounded.
    std::stop_source stop;
    stop.request_stop();
    clock.restart();
    // At their full ten seconds, 50 pauses would take over eight minutes. The call must also
    // return normally: unlike the release request, it does not report the stop by throwing, and an
    // exception here would fail the test.
    TestSupport::await(Placement::quitRunningCopies(QUrl::fromLocalFile(box.file("Applications/Ombrel.app")),
                                                    stop.get_token(), std::chrono::seconds(10)));
    EXPECT_EQ(stubborn->state(), QProcess::Running);
    // kill() sends SIGKILL, which a process cannot ignore, so this ends even the copy started with
    // --ignore-term.
    stubborn->kill();
    stubborn->waitForFinished();
}
