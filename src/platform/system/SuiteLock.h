#pragma once
// The lock a defaults suite's writers share: a file beside the suite, made
// only by its creator and removed when the write is done. It is laid out as
// Qt's QLockFile lays out its own (process id, program name and host name,
// one per line, with the same native locks), so writers of either kind
// exclude each other, and a lock whose process is gone or that is older than
// 30 s is taken over, as QLockFile does.
//
// Whatever is at the path is opened as the suite itself is: no link is
// followed, nothing waits on the open, and only a regular file is read (at
// most a few kilobytes). Anything else there can never be a lock, and is
// answered at once.

#include <QDeadlineTimer>
#include <QString>

#include <atomic>

class SuiteLock {
public:
    explicit SuiteLock(QString path) : m_path(std::move(path)) {}
    ~SuiteLock();
    SuiteLock(const SuiteLock &) = delete;
    SuiteLock &operator=(const SuiteLock &) = delete;

    // Takes the lock, trying again while another writer holds it until the
    // deadline passes or giveUp is set; false when it was not taken.
    bool lock(QDeadlineTimer deadline, const std::atomic<bool> &giveUp);

private:
    enum class Attempt { taken, held, impossible };
    Attempt attempt();
    bool isStale(const QByteArray &contents, qint64 ageMs) const;
    void removeStale() const;

    QString m_path;
    int m_fd = -1;
};
