// The lock a settings suite's writers share, between real processes: stale
// locks taken over at a forced interleaving of two writers, and locks judged
// by a writer that runs as an ordinary user.
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace {

constexpr uid_t ordinaryUser = 65534;

// A writer in a process of its own, whose report lines the test follows.
class Writer {
public:
    explicit Writer(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(SUITE_LOCK_WRITER), arguments);
    }
    ~Writer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The next line it reports; empty when it ended first. The time limit
    // only ends a hang.
    QByteArray nextLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return m_process.readAll().trimmed();
        }
        return m_process.readLine().trimmed();
    }

    qint64 processId() const { return m_process.processId(); }

    // Lets it go on from a pause.
    void goAhead()
    {
        m_process.write("\n");
        m_process.waitForBytesWritten();
    }

    // Everything else it reports, once it ended.
    QList<QByteArray> rest()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(60000);
        QList<QByteArray> lines = m_process.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

private:
    QProcess m_process;
};

bool exists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

qint64 endedProcess()
{
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ended.waitForStarted();
    const qint64 pid = ended.processId();
    ended.waitForFinished();
    return pid;
}

// When the process started, as the kernel counts it (ticks since boot).
QDateTime startOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    const qint64 ticks = fields.value(22 - 3).toLongLong();
    timespec wall {}, sinceBoot {};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    const qint64 bootMs =
        (qint64(wall.tv_sec) - sinceBoot.tv_sec) * 1000 + (qint64(wall.tv_nsec) - sinceBoot.tv_nsec) / 1000000;
    return QDateTime::fromMSecsSinceEpoch(bootMs + ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

QByteArray lockOf(qint64 pid, const QByteArray &program, const QByteArray &machine, const QByteArray &boot)
{
    return QByteArray::number(pid) + '\n' + program + '\n' + QSysInfo::machineHostName().toUtf8() + '\n' + machine
        + '\n' + boot + '\n';
}

// Two writers find the same stale lock. The first is stopped after judging
// it and before taking its native locks; meanwhile the second takes it over,
// makes its own lock and reads the counter. The first must leave the
// second's lock alone and wait for it: both additions land.
TEST(SuiteLock, ATakeoverLeavesTheLockAnotherWriterMadeMeanwhile)
{
    QTemporaryDir dir;
    const QString lock = dir.filePath("com.example.suite.plist.lock");
    const QString counter = dir.filePath("counter");
    ASSERT_TRUE(TestFiles::write(counter, "0"));
    ASSERT_TRUE(TestFiles::write(lock, QByteArray::number(endedProcess()) + "\nombrel-installer\n"
                                           + QSysInfo::machineHostName().toUtf8() + "\n"));

    Writer first({"--pause-before-takeover", lock, counter});
    ASSERT_EQ(first.nextLine(), "takeover");
    Writer second({"--pause-holding", lock, counter});
    ASSERT_EQ(second.nextLine(), "result taken");
    ASSERT_EQ(second.nextLine(), "holding");
    first.goAhead();
    ASSERT_EQ(first.nextLine(), "takeover finished");
    EXPECT_TRUE(TestFiles::read(lock).startsWith(QByteArray::number(second.processId()) + '\n'));
    second.goAhead();

    EXPECT_EQ(second.rest(), QList<QByteArray>{"wrote 1"});
    EXPECT_EQ(first.rest(), (QList<QByteArray>{"result taken", "wrote 2"}));
    EXPECT_EQ(TestFiles::read(counter), "2");
    EXPECT_FALSE(exists(lock));
}

// Whether a lock's writer is still at work is told from what any user can
// read: the writer runs as an ordinary user (when the tests run as root, who
// could read more) and makes a single round, so a stale lock is taken over
// without any wait and a live one is answered at once.
TEST(SuiteLock, ALockIsJudgedFromWhatAnyUserCanRead)
{
    const bool asUser = ::geteuid() == 0;
    QProcess later;
    later.start(QStringLiteral("/bin/sleep"), {"300"});
    ASSERT_TRUE(later.waitForStarted());
    const QDateTime laterStarted = startOf(later.processId());
    ASSERT_TRUE(laterStarted.isValid());
    // A process of the writer's own user, which it may signal.
    QProcess owned;
    if (asUser) {
        owned.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(ordinaryUser) != 0 || ::setuid(ordinaryUser) != 0)
                ::_exit(3);
        });
    }
    owned.start(QStringLiteral("/bin/sleep"), {"300"});
    ASSERT_TRUE(owned.waitForStarted());

    const qint64 self = QCoreApplication::applicationPid();
    const QByteArray ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const QByteArray machine = QSysInfo::machineUniqueId();
    const QByteArray boot = QSysInfo::bootUniqueId();
    const QByteArray otherBoot = "00000000-0000-0000-0000-000000000000";
    ASSERT_FALSE(boot.isEmpty());
    ASSERT_NE(boot, otherBoot);
    const QDateTime now = QDateTime::currentDateTime();

    const struct {
        const char *name;
        QByteArray contents;
        QDateTime modified;
        bool takenOver;
    } cases[] = {
        // Rounded down by its file system, or written just before the clock
        // was set back: within 2 s of its process's start, its writer's still.
        {"its writer running, the lock's time just before the process started",
         lockOf(later.processId(), "sleep", machine, boot), laterStarted.addMSecs(-1500), false},
        {"its number a process's that started 3 s after it was written",
         lockOf(later.processId(), "sleep", machine, boot), laterStarted.addMSecs(-3000), true},
        {"pid 1 under another program's name", lockOf(1, "someone-else", machine, boot), now, true},
        {"its writer running, written in an earlier boot", lockOf(self, ownName, machine, otherBoot), now, true},
        {"a process of the writer's own user running, written in an earlier boot",
         lockOf(owned.processId(), "sleep", machine, otherBoot), now, true},
        {"its number now a process's that started after it was written",
         lockOf(later.processId(), "sleep", machine, boot), now.addSecs(-10), true},
        {"its writer running", lockOf(self, ownName, machine, boot), now, false},
        {"its writer running, the ids in hexadecimal as earlier writers wrote them",
         lockOf(self, ownName, machine.toHex(), boot.toHex()), now, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString lock = dir.filePath("com.example.suite.plist.lock");
        ASSERT_TRUE(TestFiles::write(lock, c.contents));
        setModified(lock, c.modified);
        if (asUser) {
            // The user's own folder and lock; the processes named are root's.
            ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), ordinaryUser, ordinaryUser), 0);
            ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), ordinaryUser, ordinaryUser), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        }

        QStringList arguments{"--wait", "0", lock};
        if (asUser)
            arguments.prepend("--user");
        Writer writer(arguments);
        EXPECT_EQ(writer.rest(), QList<QByteArray>{c.takenOver ? "result taken" : "result held"});
        EXPECT_EQ(TestFiles::read(lock), c.takenOver ? QByteArray("<missing>") : c.contents);
    }
    for (QProcess *process : {&later, &owned}) {
        process->kill();
        process->waitForFinished();
    }
}

} // namespace
