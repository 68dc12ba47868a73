#pragma once
// The lock a defaults suite's writers share: a file beside the suite, made
// only by its creator and removed when the write is done. It is laid out as
// Qt's QLockFile lays out its own (process id, program name, host name,
// machine id and boot id, one per line, with the same native locks), so
// writers of either kind exclude each other. A lock is taken over at once
// when it was written in an earlier boot or its process is gone or is
// another program now, and otherwise once it is older than 30 s, as
// QLockFile does.
//
// Whatever is at the path is opened as the suite itself is: no link is
// followed, nothing waits on the open, and only a regular file is read (at
// most a few kilobytes). Anything else there can never be a lock, and is
// answered at once.

#include "platform/files/FileDescriptor.h"

#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <functional>

struct stat;

class SuiteLock {
public:
    // The two sides of taking a stale lock over: after it was judged stale
    // and before its native locks are tried, and once it is removed or kept.
    enum class Takeover { starting, finished };

    // onTakeover, when given, is called on both sides of every takeover (tests
    // make another writer act in between).
    explicit SuiteLock(QString path, std::function<void(Takeover)> onTakeover = {})
        : m_path(std::move(path)), m_onTakeover(std::move(onTakeover))
    {
    }
    ~SuiteLock();
    SuiteLock(const SuiteLock &) = delete;
    SuiteLock &operator=(const SuiteLock &) = delete;

    // Takes the lock, trying again while another writer holds it until the
    // deadline passes or giveUp is set; false when it was not taken. A stale
    // lock found on the way is taken over without waiting, even when the
    // deadline has passed already.
    bool lock(QDeadlineTimer deadline, const std::atomic<bool> &giveUp);

private:
    enum class Attempt { taken, held, tookOver, impossible };
    Attempt attempt();
    bool isStale(const QByteArray &contents, qint64 modifiedMs) const;
    bool takeOver(int fd, const struct stat &judged) const;
    void report(Takeover step) const;

    QString m_path;
    std::function<void(Takeover)> m_onTakeover;
    FileDescriptor m_file; // the lock, while held
};
