#pragma once
// Running one of the system's programs (hdiutil, spctl, ditto) and waiting
// for its verdict, and which programs those are.

#include <QString>
#include <QStringList>

#include <memory>
#include <stop_token>

class QProcess;

namespace AppInstall {

// A program started directly (no shell), arguments passed as they are, its
// output and error output thrown away, so that the caller can work while it
// runs. It is told to stop (SIGTERM) when stop is requested while it is
// waited for, and when the thread that started it ends (the program quitting
// before it is done). Going out of scope before succeeded() ends it and
// waits for it.
class StartedProgram {
public:
    StartedProgram(const QString &program, const QStringList &arguments, std::stop_token stop = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    // Waits for it without a time-out. True exactly when it started and
    // exited with status 0. When stop is requested first, it is told to stop
    // and reaped, and CancellationError thrown. Blocking.
    bool succeeded();

private:
    std::unique_ptr<QProcess> m_process;
    std::stop_token m_stop;
};

// Starts the program and waits for its verdict, as StartedProgram does.
bool run(const QString &program, const QStringList &arguments, std::stop_token stop = {});

// The system programs an install runs: the deployment's, or others handed in
// by whoever runs it.
struct Programs {
    QString hdiutil;
    QString spctl;
    QString ditto;

    static const Programs &deployment();
};

} // namespace AppInstall
