#include "platform/system/SuiteLock.h"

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
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 staleAfterMs = 30000;
constexpr qint64 contentsLimit = 4096;
constexpr std::chrono::milliseconds retryPause{50};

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

// The program's file name, as QLockFile records it.
QByteArray processName(pid_t pid)
{
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return QFileInfo(exe).fileName().toUtf8();
}

QByteArray ownContents()
{
    const pid_t pid = ::getpid();
    return QByteArray::number(pid) + '\n' + processName(pid) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
        + QSysInfo::machineUniqueId().toHex() + '\n' + QSysInfo::bootUniqueId().toHex() + '\n';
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
    if (m_fd < 0)
        return;
    // Removed while the native locks are held, so nobody takes it for stale meanwhile.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

bool SuiteLock::lock(QDeadlineTimer deadline, const std::atomic<bool> &giveUp)
{
    for (;;) {
        switch (attempt()) {
        case Attempt::taken:
            return true;
        case Attempt::impossible:
            return false;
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
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (!takeNativeLocks(fd)) {
            // Someone removing a stale lock holds the new file already and
            // removes it; the next attempt starts afresh.
            ::close(fd);
            return Attempt::held;
        }
        if (!writeAll(fd, ownContents())) {
            ::unlink(name.constData());
            ::close(fd);
            return Attempt::impossible;
        }
        m_fd = fd;
        return Attempt::taken;
    }
    if (errno != EEXIST)
        return Attempt::impossible;

    // Something is there already; only a regular file can be another
    // writer's lock.
    const int existing = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (existing < 0)
        return errno == ENOENT ? Attempt::held : Attempt::impossible; // gone meanwhile: try again
    struct stat info {};
    QByteArray contents;
    const bool regular = ::fstat(existing, &info) == 0 && S_ISREG(info.st_mode);
    if (regular) {
        contents.resize(contentsLimit);
        const ssize_t n = ::read(existing, contents.data(), size_t(contentsLimit));
        contents.resize(std::max<ssize_t>(n, 0));
    }
    ::close(existing);
    if (!regular)
        return Attempt::impossible;
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    if (isStale(contents, QDateTime::currentMSecsSinceEpoch() - modifiedMs))
        removeStale();
    return Attempt::held;
}

bool SuiteLock::isStale(const QByteArray &contents, qint64 ageMs) const
{
    const QList<QByteArray> lines = contents.split('\n');
    if (lines.size() >= 3) {
        const QByteArray host = lines[2];
        bool isNumber = false;
        const qint64 pid = lines[0].toLongLong(&isNumber);
        if (isNumber && pid > 0 && pid <= std::numeric_limits<pid_t>::max()
            && (host.isEmpty() || host == QSysInfo::machineHostName().toUtf8())) {
            if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                return true;
            // The number now belongs to another program.
            const QByteArray running = processName(pid_t(pid));
            if (!lines[1].isEmpty() && !running.isEmpty() && running != lines[1])
                return true;
        }
    }
    return std::abs(ageMs) > staleAfterMs;
}

void SuiteLock::removeStale() const
{
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && takeNativeLocks(fd))
        ::unlink(name.constData());
    ::close(fd);
}
