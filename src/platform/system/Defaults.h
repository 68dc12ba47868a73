#pragma once
// A named defaults suite: a property-list file of keys and values kept in the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config) as
// <suite>.plist, replaced atomically and kept in its own form (XML or
// binary) with every value another program stored in it.

#include <QDeadlineTimer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class Defaults {
public:
    // The longest wait for the lock another writer holds.
    static constexpr std::chrono::milliseconds lockWait{5000};
    // How long a suite's file that holds no list is left before it is read
    // again (see write).
    static constexpr std::chrono::milliseconds settleTime{500};

    // The suite, or none when it cannot be opened (no usable home or
    // configuration folder, or a suite name that is not a plain file name).
    // waitForLock and settle are for tests: settle is what a write does
    // between the two reads of a file that holds no list (by default, wait
    // settleTime).
    static std::optional<Defaults> suite(const QString &name, std::chrono::milliseconds waitForLock = lockWait,
                                         std::function<void()> settle = {});

    // The text stored under key; none when absent or not a text. A file that
    // is missing, corrupt, empty or not a dictionary counts as an empty suite.
    // A list that can be read but not written back as stored, and a link to
    // a regular file of the user's own, give their values (see write). A
    // value set in this run is seen at once, written or not.
    std::optional<QString> string(const QString &key) const;

    // The raw value under key, whatever its type.
    std::optional<QVariant> value(const QString &key) const;

    // Stores a text under key and returns at once: the file is written by
    // one background job that writes the suites in the order they were set.
    // A value that cannot be written is kept for this run only.
    void set(const QString &key, const QString &text);

    // Writes a text under key now, keeping the suite's other values and the
    // file's mode: under a lock shared with other writers, the file is read
    // again and replaced atomically. Blocks for as long as another writer
    // holds the lock (up to the lock wait): never on the GUI thread. A
    // regular file read whole that is no property list (junk) is moved
    // aside, its bytes kept, as
    // <suite>.plist.unreadable-<UTC time>, and a fresh file written. An empty
    // or junk file is read twice, settleTime apart, and taken for what it
    // seems only when both reads saw the same file, unchanged: another
    // program may be rewriting it in place without the lock. Gives false,
    // and writes nothing, when such a file changed between the reads, when
    // the lock cannot be had (held past the wait, or anything but a regular
    // file at <suite>.plist.lock), when the reader declines the file or reads
    // it only (a list past its limits, with declarations, with a value it
    // could not write back as read, one that does not read, or one whose top
    // is no dictionary: another program's, left byte for byte), when the
    // suite's file is not a regular file (a link, a FIFO, a device; a link is
    // never replaced) or could not be opened or read (no
    // permission, no descriptor left), when the file's form cannot hold the
    // text (XML holds no control character but tab and line breaks), or
    // when the file could not be written.
    bool write(const QString &key, const QString &text);

    // Writes set but not yet ended, in every suite.
    static qint64 pendingWrites();
    // Waits until no write is pending or the deadline passes; true when none
    // is left. Blocks the calling thread.
    static bool waitForWrites(QDeadlineTimer deadline);

    QString filePath() const { return m_path; }

private:
    Defaults(QString path, std::chrono::milliseconds waitForLock, std::function<void()> settle)
        : m_path(std::move(path)), m_lockWait(waitForLock), m_settle(std::move(settle))
    {
    }
    QVariantMap load() const;
    QString m_path;
    std::chrono::milliseconds m_lockWait;
    std::function<void()> m_settle;
};
