// An install asked to stop at each of its steps: real signed images, the
// real stand-in programs, and wrappers around them that hold the moment (they
// do their work, say so through a FIFO, then wait to be stopped).

#include "PlacementFixtures.h"
#include "support/Await.h"
#include "support/ScopedVariable.h"

#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "pipeline/InstallSequence.h"
#include "pipeline/Leftovers.h"
#include "runtime/Tasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// Calls back once a line comes through a FIFO (a held program saying it
// has got where the test wants it), from a thread of its own. The FIFO is
// held open for both ends, so writers never block and its reader never sees
// an end; the thread gives up when the watcher goes.
class StartSignal {
public:
    StartSignal(QString path, std::function<void()> then) : m_path(std::move(path))
    {
        ::mkfifo(QFile::encodeName(m_path).constData(), 0666);
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        m_thread = std::thread([this, then = std::move(then)] {
            pollfd watched{m_fd, POLLIN, 0};
            while (!m_done) {
                if (::poll(&watched, 1, 20) == 1) {
                    m_fired = true;
                    then();
                    return;
                }
            }
        });
    }
    ~StartSignal()
    {
        m_done = true;
        m_thread.join();
        ::close(m_fd);
    }
    const QString &path() const { return m_path; }
    bool fired() const { return m_fired; }

private:
    QString m_path;
    int m_fd = -1;
    std::atomic<bool> m_done = false;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};

// A shell script at path; %1 in the text is replaced by each of the arguments
// in turn, quoted.
QString script(const QString &path, QString text, const QStringList &arguments)
{
    for (const QString &argument : arguments)
        text = text.arg("'" + QString(argument).replace("'", "'\\''") + "'");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + text.toUtf8() + "\n");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

struct Images {
    Sandbox box;
    QString newer = box.file("Ombrel-2.0.dmg");
    QString digest = makeImage(newer, "2.0", box.path());
    static Images &shared()
    {
        static Images images;
        return images;
    }
};

InstallerRelease releaseFor(const QString &digest)
{
    return InstallerRelease{"2.0", "2.0", "https://127.0.0.1/Ombrel.dmg", digest};
}

// What the Applications folder held before: a signed 1.0 copy.
void installOlderCopy(const QString &applications)
{
    Sandbox scratch;
    const QString bundle = scratch.file("Ombrel.app");
    makeBundle(bundle, "com.veltrox.ombrel", "1.0");
    ASSERT_TRUE(sign(bundle));
    QDir().mkpath(applications);
    ASSERT_EQ(runProgram(tool("ditto"), {"--noqtn", bundle, applications + "/Ombrel.app"}), 0);
}

struct Stopped {
    bool cancelled = false;
    bool otherError = false;
    std::vector<double> progress;
};

Stopped installUntilStopped(const QString &image, const QString &applications, std::stop_source &stop,
                            const AppInstall::Programs &programs, double stopAt = -1)
{
    Stopped outcome;
    try {
        TestSupport::await(Placement::install(
            QUrl::fromLocalFile(image), releaseFor(Images::shared().digest), QUrl::fromLocalFile(applications),
            Placement::AdminPrograms::deployment(), AppInstall::signatureCheck(programs.spctl),
            [&](double value) {
                outcome.progress.push_back(value);
                if (value == stopAt)
                    stop.request_stop();
            },
            [](Placement::Answer) {}, stop.get_token(), programs));
    } catch (const CancellationError &) {
        outcome.cancelled = true;
    } catch (...) {
        outcome.otherError = true;
    }
    return outcome;
}

} // namespace

TEST(InstallStop, AStopAtEachStepEndsItAndLeavesOnlyTheOldCopy)
{
    const Images &images = Images::shared();
    ASSERT_FALSE(images.digest.isEmpty()) << "cannot make a signed image";
    const AppInstall::Programs real = AppInstall::Programs::deployment();
    // Each held program says so through the FIFO and waits to be stopped:
    // hdiutil and ditto once their work is done, spctl in place of its own.
    const QString holdAttach =
        "if [ \"$1\" = attach ]; then %2 \"$@\" || exit $?; echo held > %1; exec sleep 1000; fi\nexec %2 \"$@\"";
    const QString holdAssessment = "case \"$4\" in *%3*) echo held > %1; exec sleep 1000;; esac\nexec %2 \"$@\"";
    const QString holdCopy = "%2 \"$@\" || exit $?\necho held > %1\nexec sleep 1000";
    const struct {
        const char *name;
        const char *program; // the program held, if any
        QString text;
        QString pattern;   // for the assessment: which bundle's is held
        double stopAt;     // else stopped at the progress reported
        bool imageIsFifo;  // the digest is held reading the image
    } cases[] = {
        {"while the digest is taken", "", {}, {}, -1, true},
        {"during the attach", "hdiutil", holdAttach, {}, -1, false},
        {"during the check of the bundle in the image", "spctl", holdAssessment, "/Ombrel-mount-", -1, false},
        {"during the copy", "ditto", holdCopy, {}, -1, false},
        {"during the check of the copy", "spctl", holdAssessment, "/.Ombrel-incoming-", -1, false},
        {"between the copy and the swap", "", {}, {}, 0.9, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        QDir().mkpath(box.file("tmp"));
        TestSupport::ScopedVariable temporary("TMPDIR", box.file("tmp"));
        const QString applications = box.file("Applications");
        installOlderCopy(applications);

        std::stop_source stop;
        StartSignal held(box.file("held"), [&] { stop.request_stop(); });
        AppInstall::Programs programs = real;
        const QString wrapper = box.file(c.program);
        if (QString(c.program) == "hdiutil")
            programs.hdiutil = script(wrapper, c.text, {held.path(), real.hdiutil});
        else if (QString(c.program) == "spctl")
            programs.spctl = script(wrapper, c.text, {held.path(), real.spctl, c.pattern});
        else if (QString(c.program) == "ditto")
            programs.ditto = script(wrapper, c.text, {held.path(), real.ditto});

        QString image = images.newer;
        std::atomic<bool> feeding = true;
        std::thread feeder;
        if (c.imageIsFifo) {
            // The digest reads the image as it comes: once it has opened it,
            // the stop is asked for and the bytes follow.
            image = box.file("Ombrel.dmg");
            ASSERT_EQ(::mkfifo(QFile::encodeName(image).constData(), 0644), 0);
            feeder = std::thread([&] {
                // A reader that goes away fails the write instead of ending the test.
                sigset_t pipeSignal;
                sigemptyset(&pipeSignal);
                sigaddset(&pipeSignal, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                int fd = -1;
                while (feeding && fd < 0)
                    if ((fd = ::open(QFile::encodeName(image).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                        ::poll(nullptr, 0, 5);
                if (fd < 0)
                    return;
                ::fcntl(fd, F_SETFL, 0);
                stop.request_stop();
                const QByteArray bytes(64 * 1024, 'x');
                for (int sent = 0; sent < 1024 && ::write(fd, bytes.constData(), bytes.size()) > 0; ++sent) {
                }
                ::close(fd);
            });
        }

        const Stopped outcome = installUntilStopped(image, applications, stop, programs, c.stopAt);
        feeding = false;
        if (feeder.joinable())
            feeder.join();

        EXPECT_TRUE(outcome.cancelled);
        EXPECT_FALSE(outcome.otherError);
        if (c.program[0]) {
            EXPECT_TRUE(held.fired());
        }
        EXPECT_EQ(std::count(outcome.progress.begin(), outcome.progress.end(), 1.0), 0);
        EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
        EXPECT_EQ(versionOf(applications + "/Ombrel.app"), "1.0");
        EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(applications + "/Ombrel.app")));
        EXPECT_TRUE(leftovers(box.file("tmp")).isEmpty()) << leftovers(box.file("tmp")).join(' ').toStdString();
    }
}

TEST(InstallStop, AStopAfterTheSwapKeepsTheNewCopyDetachesAndLeavesTheOldOneForLater)
{
    const Images &images = Images::shared();
    Sandbox box;
    QDir().mkpath(box.file("tmp"));
    TestSupport::ScopedVariable temporary("TMPDIR", box.file("tmp"));
    const QString applications = box.file("Applications");
    installOlderCopy(applications);

    // 1.0 is reported once the new copy is in place, before the old one goes.
    std::stop_source stop;
    const Stopped outcome =
        installUntilStopped(images.newer, applications, stop, AppInstall::Programs::deployment(), 1.0);

    EXPECT_FALSE(outcome.cancelled || outcome.otherError);
    EXPECT_EQ(versionOf(applications + "/Ombrel.app"), "2.0");
    EXPECT_TRUE(leftovers(box.file("tmp")).isEmpty());
    // What is left of the old copy has the name that is never brought back,
    // and a later start finishes it.
    const QStringList names = entries(applications);
    ASSERT_EQ(names.size(), 2);
    EXPECT_TRUE(names.contains("Ombrel.app"));
    const QString rest = names[names[0] == "Ombrel.app" ? 1 : 0];
    EXPECT_TRUE(rest.startsWith(".Ombrel-removing-")) << rest.toStdString();
    Leftovers::finishApplications(applications);
    EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
    EXPECT_EQ(versionOf(applications + "/Ombrel.app"), "2.0");
}

TEST(InstallStop, ChecksAskedToStopEndWithCancellation)
{
    const Images &images = Images::shared();
    Sandbox box;
    makeBundle(box.file("Ombrel.app"), "com.veltrox.ombrel", "2.0", 1024 * 1024);
    ASSERT_TRUE(sign(box.file("Ombrel.app")));
    const QUrl bundle = QUrl::fromLocalFile(box.file("Ombrel.app"));
    ASSERT_TRUE(AppInstall::isSigned(bundle));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(AppInstall::isSigned(bundle, stop.get_token()), CancellationError);
    EXPECT_THROW(Placement::checkDigest(QUrl::fromLocalFile(images.newer), releaseFor(images.digest), stop.get_token()),
                 CancellationError);
    EXPECT_THROW(Placement::findApp(QUrl::fromLocalFile(box.path()), releaseFor(images.digest), AppInstall::isSigned,
                                    stop.get_token()),
                 CancellationError);
}
