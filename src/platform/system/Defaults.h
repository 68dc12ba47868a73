#pragma once
// A named defaults suite: a property-list file of keys and values kept in the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config) as
// <suite>.plist, read and written with libplist and replaced atomically.

#include <QString>
#include <QVariant>
#include <optional>

class Defaults {
public:
    // The suite, or none when it cannot be opened (no usable home or
    // configuration folder, or a suite name that is not a plain file name).
    static std::optional<Defaults> suite(const QString &name);

    // The text stored under key; none when absent or not a text. A file that
    // is missing, corrupt, empty or not a dictionary counts as an empty suite.
    std::optional<QString> string(const QString &key) const;

    // The raw value under key, whatever its type.
    std::optional<QVariant> value(const QString &key) const;

    // Stores a text under key, keeping the suite's other values: under a lock
    // shared with other writers, the file is read again and replaced
    // atomically. Gives false, and writes nothing, when the lock cannot be
    // had, when the file exists but cannot be read as a dictionary (a link, a
    // FIFO, a refused or oversized list: its values are never thrown away),
    // or when the file could not be written.
    bool set(const QString &key, const QString &text);

    QString filePath() const { return m_path; }

private:
    explicit Defaults(QString path) : m_path(std::move(path)) {}
    QVariantMap load() const;
    QString m_path;
};
