#include "pipeline/SystemProgram.h"

#include "deployment/Deployment.h"
#include "platform/system/ProcessWait.h"
#include "runtime/Tasks.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace AppInstall {

namespace {

// How long a program told to stop has before it is killed.
constexpr int stopGraceMs = 500;

// Ends the process and reaps it: SIGTERM, then SIGKILL after the grace.
void stopAndReap(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(stopGraceMs)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

} // namespace

StartedProgram::StartedProgram(const QString &program, const QStringList &arguments, std::stop_token stop)
    : m_process(std::make_unique<QProcess>()), m_stop(std::move(stop))
{
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // The thread that starts it waits for it, so that thread ending means the
    // program ended without waiting: then the child is told to stop too.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start();
}

StartedProgram::~StartedProgram()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
}

bool StartedProgram::succeeded()
{
    if (!m_process->waitForStarted(-1))
        return false;
    if (!ProcessWait::endedUnlessStopped(*m_process, m_stop)) {
        stopAndReap(*m_process);
        throw CancellationError();
    }
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

bool run(const QString &program, const QStringList &arguments, std::stop_token stop)
{
    return StartedProgram(program, arguments, std::move(stop)).succeeded();
}

const Programs &Programs::deployment()
{
    static const Programs programs{QString::fromUtf8(Deployment::hdiutilProgram),
                                   QString::fromUtf8(Deployment::spctlProgram),
                                   QString::fromUtf8(Deployment::dittoProgram)};
    return programs;
}

} // namespace AppInstall
