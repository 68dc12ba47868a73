// Running a system program: no shell, the exit status, output thrown away;
// a program told to stop, and one whose installer is killed.

#include "pipeline/SystemProgram.h"
#include "runtime/Tasks.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The read end of a FIFO that a program writes its process identifier to and
// keeps open while it lives, so that the end of its lines tells the test it
// has ended.
class Lifeline {
public:
    explicit Lifeline(const QString &path) : m_path(path)
    {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        // Opened without waiting for a writer; no end is seen before one came.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Lifeline() { ::close(m_fd); }

    // The identifier the program wrote, once it has; none when alive() answers
    // false first.
    std::optional<pid_t> pid(const std::function<bool()> &alive)
    {
        QByteArray line;
        while (!line.endsWith('\n')) {
            if (!waitForInput(alive))
                return std::nullopt;
            char byte = 0;
            if (::read(m_fd, &byte, 1) == 1)
                line.append(byte);
        }
        return pid_t(line.trimmed().toLong());
    }

    // Whether every writer has gone, looked at for at most the given passes
    // of a tenth of a second each.
    bool ended(int passes)
    {
        for (int pass = 0; pass < passes; ++pass) {
            pollfd watched{m_fd, POLLIN, 0};
            if (::poll(&watched, 1, 100) == 1) {
                char byte = 0;
                if (::read(m_fd, &byte, 1) == 0)
                    return true;
            }
        }
        return false;
    }

private:
    bool waitForInput(const std::function<bool()> &alive)
    {
        for (;;) {
            pollfd watched{m_fd, POLLIN, 0};
            if (::poll(&watched, 1, 50) == 1 && (watched.revents & POLLIN))
                return true;
            if (!alive())
                return false;
        }
    }

    QString m_path;
    int m_fd = -1;
};

// A shell line that writes its identifier to the FIFO named by $0, keeps the
// FIFO open and then becomes `sleep`.
const QString writesItsPidThenSleeps = QStringLiteral("exec 3>\"$0\"; echo $$ >&3; exec sleep 1000");

TEST(SystemProgram, RunsProgramsWithoutAShell)
{
    QTemporaryDir folder;
    const QString marker = folder.filePath("marker; touch injected $(touch injected) 'q\" *");
    EXPECT_TRUE(AppInstall::run("/bin/true", {}));
    EXPECT_FALSE(AppInstall::run("/bin/false", {}));
    EXPECT_FALSE(AppInstall::run(folder.filePath("missing"), {}));
    EXPECT_FALSE(AppInstall::run("/bin/sh", {"-c", "exit 3"}));
    // Arguments reach the program as they are, and a flood of output does
    // not stall it.
    EXPECT_TRUE(AppInstall::run("/usr/bin/touch", {marker}));
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(QFileInfo::exists("injected"));
    EXPECT_TRUE(AppInstall::run("/bin/sh", {"-c", "head -c 20000000 /dev/zero; head -c 20000000 /dev/zero >&2"}));
}

TEST(SystemProgram, AProgramThatIgnoresTheRequestToStopIsKilledAndReaped)
{
    QTemporaryDir folder;
    Lifeline lifeline(folder.filePath("lifeline"));
    std::stop_source stop;
    std::atomic<bool> running = true;
    bool cancelled = false;
    std::thread waiting([&] {
        try {
            AppInstall::run("/bin/sh", {"-c", "trap '' TERM; " + writesItsPidThenSleeps, folder.filePath("lifeline")},
                            stop.get_token());
        } catch (const CancellationError &) {
            cancelled = true;
        }
        running = false;
    });
    const std::optional<pid_t> pid = lifeline.pid([&] { return running.load(); });
    ASSERT_TRUE(pid);
    stop.request_stop();
    waiting.join();
    EXPECT_TRUE(cancelled);
    // Ended, and reaped by the waiting thread: not even a zombie is left.
    EXPECT_TRUE(lifeline.ended(1));
    const int signalled = ::kill(*pid, 0);
    const int error = errno;
    EXPECT_EQ(signalled, -1);
    EXPECT_EQ(error, ESRCH);
}

TEST(SystemProgram, AProgramEndsWithTheInstallerThatRanItWhenThatIsKilled)
{
    QTemporaryDir folder;
    Lifeline lifeline(folder.filePath("lifeline"));
    QProcess installer;
    installer.start(PLACEMENT_PROBE, {"--run", "/bin/sh", "-c", writesItsPidThenSleeps, folder.filePath("lifeline")});
    ASSERT_TRUE(installer.waitForStarted());
    ASSERT_TRUE(lifeline.pid([&] { return installer.state() == QProcess::Running; }));
    ::kill(pid_t(installer.processId()), SIGKILL);
    installer.waitForFinished();
    // The program's end closes its end of the FIFO; without the parent's
    // death signal it would sleep on.
    EXPECT_TRUE(lifeline.ended(600));
}

} // namespace
