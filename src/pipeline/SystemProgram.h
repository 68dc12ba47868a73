#pragma once
// Running one of the system's programs (hdiutil, spctl, ditto) and waiting
// for its verdict.

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace AppInstall {

// A program started directly (no shell), arguments passed as they are, its
// output and error output thrown away, so that the caller can work while it
// runs. Going out of scope before succeeded() ends it and waits for it.
class StartedProgram {
public:
    StartedProgram(const QString &program, const QStringList &arguments);
    ~StartedProgram();
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    // Waits for it without a time-out. True exactly when it started and
    // exited with status 0. Blocking.
    bool succeeded();

private:
    std::unique_ptr<QProcess> m_process;
};

// Starts the program and waits for its verdict, as StartedProgram does.
bool run(const QString &program, const QStringList &arguments);

// Tests that hand an install to an ordinary user set a folder that user can
// reach (the build's own programs may lie where only root may enter): each
// program is then run from there, by its file name. Nothing else sets it.
// Process-wide.
void setProgramFolder(const QString &folder);

} // namespace AppInstall
