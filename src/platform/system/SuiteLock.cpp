#include "platform/system/SuiteLock.h"

#include "platform/files/RegularFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 staleAfterMs = 30000;
constexpr qint64 contentsLimit = 4096;
constexpr std::chrono::milliseconds retryPause{50};
// A lock's time may be rounded down by its file system, and the clock may
// have been set meanwhile: a process that started this much after its lock
// was written did not write it.
constexpr qint64 startSlackMs = 2000;
// The kernel keeps the first 15 bytes of a program's file name as its
// command name.
constexpr qsizetype commandNameLength = 15;

// The native locks QLockFile holds on its file while it owns it: removing a
// stale lock takes them first, so a live owner's file is never removed.
bool takeNativeLocks(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &range) == 0;
}

// A small file of /proc, whole; empty when it cannot be read.
QByteArray readProcFile(const QByteArray &path)
{
    return RegularFile::read(path, contentsLimit).bytes;
}

QByteArray procPath(qint64 pid, const char *entry)
{
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

// The program's file name, as QLockFile records it; empty when it cannot be
// read (another user's process, or one that may not be inspected).
QByteArray processName(qint64 pid)
{
    const QString exe = QFileInfo(QString::fromLatin1(procPath(pid, "exe"))).symLinkTarget();
    return QFileInfo(exe).fileName().toUtf8();
}

// Whether the process now running under the number is another program than
// the one named. Its file name is read where it can be; any user can read
// the command name, the file name's first bytes.
bool isAnotherProgram(qint64 pid, const QByteArray &recorded)
{
    if (recorded.isEmpty())
        return false;
    const QByteArray running = processName(pid);
    if (!running.isEmpty())
        return running != recorded;
    QByteArray command = readProcFile(procPath(pid, "comm"));
    if (command.endsWith('\n'))
        command.chop(1);
    return !command.isEmpty() && command != recorded.left(commandNameLength);
}

// When the process started, in ms since the epoch, from what any user can
// read; nothing when it cannot be told.
std::optional<qint64> startedAtMs(qint64 pid)
{
    const QByteArray stat = readProcFile(procPath(pid, "stat"));
    // The command name in parentheses may hold anything: the fields follow
    // its last closing parenthesis, the state (field 3) first.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    constexpr qsizetype startTimeField = 22 - 3;
    if (fields.size() <= startTimeField)
        return std::nullopt;
    bool isNumber = false;
    const qint64 ticks = fields[startTimeField].toLongLong(&isNumber);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!isNumber || ticksPerSecond <= 0)
        return std::nullopt;

    // The start is counted from boot; the clocks tell when that was.
    timespec wall {}, sinceBoot {};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return std::nullopt;
    const qint64 bootMs =
        (qint64(wall.tv_sec) - sinceBoot.tv_sec) * 1000 + (qint64(wall.tv_nsec) - sinceBoot.tv_nsec) / 1000000;
    return bootMs + ticks * 1000 / ticksPerSecond;
}

// Whether an identifier recorded in a lock is this one: as QLockFile writes
// it, or in hexadecimal, as earlier writers of ours did.
bool isRecorded(const QByteArray &recorded, const QByteArray &ours)
{
    return !ours.isEmpty() && (recorded == ours || recorded == ours.toHex());
}

QByteArray ownContents()
{
    const pid_t pid = ::getpid();
    return QByteArray::number(pid) + '\n' + processName(pid) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
        + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

SuiteLock::~SuiteLock()
{
    // Removed while the native locks are held, so nobody takes it for stale meanwhile.
    if (m_file.isOpen())
        ::unlink(QFile::encodeName(m_path).constData());
}

void SuiteLock::report(Takeover step) const
{
    if (m_onTakeover)
        m_onTakeover(step);
}

bool SuiteLock::lock(QDeadlineTimer deadline, const std::atomic<bool> &giveUp)
{
    for (;;) {
        switch (attempt()) {
        case Attempt::taken:
            return true;
        case Attempt::impossible:
            return false;
        case Attempt::tookOver:
            continue; // the way is free: no reason to wait
        case Attempt::held:
            break;
        }
        if (deadline.hasExpired() || giveUp.load())
            return false;
        std::this_thread::sleep_for(std::min(retryPause, std::chrono::milliseconds(deadline.remainingTime())));
    }
}

SuiteLock::Attempt SuiteLock::attempt()
{
    const QByteArray name = QFile::encodeName(m_path);
    FileDescriptor made(::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (made.isOpen()) {
        // Someone removing a stale lock holds the new file already and
        // removes it; the next attempt starts afresh.
        if (!takeNativeLocks(made.get()))
            return Attempt::held;
        if (!writeAll(made.get(), ownContents())) {
            ::unlink(name.constData());
            return Attempt::impossible;
        }
        m_file = std::move(made);
        return Attempt::taken;
    }
    if (errno != EEXIST)
        return Attempt::impossible;

    // Something is there already; only a regular file can be another
    // writer's lock.
    const RegularFile::Contents existing = RegularFile::read(name, contentsLimit);
    switch (existing.outcome) {
    case RegularFile::Contents::absent:
        return Attempt::held; // gone meanwhile: try again
    case RegularFile::Contents::notRegular:
    case RegularFile::Contents::failed:
        return Attempt::impossible;
    case RegularFile::Contents::read:
    case RegularFile::Contents::tooLarge: // no writer's: judged by its age alone
        break;
    }
    const struct stat &info = existing.status;
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    if (isStale(existing.bytes, modifiedMs) && takeOver(existing.descriptor.get(), info))
        return Attempt::tookOver;
    return Attempt::held;
}

bool SuiteLock::isStale(const QByteArray &contents, qint64 modifiedMs) const
{
    const QList<QByteArray> lines = contents.split('\n');
    if (lines.size() >= 3) {
        bool isNumber = false;
        const qint64 pid = lines[0].toLongLong(&isNumber);
        const QByteArray host = lines[2];
        bool thisMachine = host.isEmpty() || host == QSysInfo::machineHostName().toUtf8();
        const QByteArray machine = QSysInfo::machineUniqueId();
        if (lines.size() >= 4 && !lines[3].isEmpty() && !machine.isEmpty())
            thisMachine = isRecorded(lines[3], machine); // the host name may be shared
        if (isNumber && pid > 0 && pid <= std::numeric_limits<pid_t>::max() && thisMachine) {
            // Written in an earlier boot: whatever runs under the number now
            // is not its writer.
            const QByteArray boot = QSysInfo::bootUniqueId();
            if (lines.size() >= 5 && !lines[4].isEmpty() && !boot.isEmpty() && !isRecorded(lines[4], boot))
                return true;
            if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                return true;
            // The number belongs to another program now, or to a process
            // that started after the lock was written.
            if (isAnotherProgram(pid, lines[1]))
                return true;
            if (const auto started = startedAtMs(pid); started && *started > modifiedMs + startSlackMs)
                return true;
        }
    }
    return std::abs(QDateTime::currentMSecsSinceEpoch() - modifiedMs) > staleAfterMs;
}

bool SuiteLock::takeOver(int fd, const struct stat &judged) const
{
    // The file judged, not whatever the name holds by now: the native locks
    // need it open for writing, so it is opened again through its descriptor.
    const QByteArray judgedPath = "/proc/self/fd/" + QByteArray::number(fd);
    FileDescriptor writable(::open(judgedPath.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!writable.isOpen())
        return false;
    report(Takeover::starting);
    bool removed = false;
    if (takeNativeLocks(writable.get())) {
        // Another writer may have removed it and made its own lock meanwhile:
        // the name is removed only while it still refers to the file locked.
        const QByteArray name = QFile::encodeName(m_path);
        struct stat named {};
        if (::lstat(name.constData(), &named) == 0 && named.st_dev == judged.st_dev && named.st_ino == judged.st_ino)
            removed = ::unlink(name.constData()) == 0;
    }
    writable.reset();
    report(Takeover::finished);
    return removed;
}
