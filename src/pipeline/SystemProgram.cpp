#include "pipeline/SystemProgram.h"

#include <QFileInfo>
#include <QProcess>

namespace AppInstall {

namespace {

QString &programFolder()
{
    static QString folder;
    return folder;
}

QString located(const QString &program)
{
    const QString &folder = programFolder();
    return folder.isEmpty() ? program : folder + u'/' + QFileInfo(program).fileName();
}

} // namespace

StartedProgram::StartedProgram(const QString &program, const QStringList &arguments)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProgram(located(program));
    m_process->setArguments(arguments);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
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
    m_process->waitForFinished(-1);
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

bool run(const QString &program, const QStringList &arguments)
{
    return StartedProgram(program, arguments).succeeded();
}

void setProgramFolder(const QString &folder)
{
    programFolder() = folder;
}

} // namespace AppInstall
