#pragma once
// Running applications, found in /proc: a process counts as an application
// when its executable lies in X.app/Contents/MacOS/, and X.app is its bundle.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

class RunningApplication {
public:
    // Every running process whose bundle's Info.plist names the identifier.
    static std::vector<RunningApplication> withBundleIdentifier(const QString &identifier);

    qint64 processIdentifier() const { return m_pid; }

    // The path of the enclosing X.app, as the process sees its executable.
    std::optional<QString> bundlePath() const { return m_bundle; }

    // Asks the application to quit (SIGTERM); never a forced kill. Answers
    // whether the request was delivered.
    bool terminate() const;

    // The process is gone (or only a zombie waiting for its parent). A new
    // process that happens to reuse the number does not count as this one.
    bool isTerminated() const;

private:
    RunningApplication(qint64 pid, quint64 startTime, std::optional<QString> bundle)
        : m_pid(pid), m_startTime(startTime), m_bundle(std::move(bundle)) {}

    qint64 m_pid;
    quint64 m_startTime;
    std::optional<QString> m_bundle;
};
