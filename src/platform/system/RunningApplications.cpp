/*
 * Walks /proc: a numeric entry's exe link gives the executable's path, the folders above it give
 * the bundle, and the bundle's identifier is compared with the one asked for. A match keeps its
 * pid together with its start time, and isTerminated() compares that pair with a fresh read of the
 * stat file, because a pid alone can be reused.
 */
#include "platform/system/RunningApplications.h"

#include "platform/system/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>

namespace {

struct ProcessState {
    char state = '?';
    quint64 startTime = 0;
};

// Fields of /proc/<pid>/stat after the command name, which may itself hold
// blanks and parentheses, so the scan starts after its last ')'.
std::optional<ProcessState> readState(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Skips the ')' and the blank after it: "7 (a) b) S 1" is split from the S on.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // fields[0] is the state (field 3), fields[19] the start time (field 22).
    if (fields.size() < 20 || fields[0].isEmpty())
        return std::nullopt;
    return ProcessState{fields[0].at(0), fields[19].toULongLong()};
}

// X.app for an executable at X.app/Contents/MacOS/<name>.
std::optional<QString> enclosingBundle(const QString &executable)
{
    // Three steps up from /opt/X.app/Contents/MacOS/x give the MacOS folder, then Contents, then
    // /opt/X.app.
    const QString macos = QFileInfo(executable).path();
    const QString contents = QFileInfo(macos).path();
    const QString bundle = QFileInfo(contents).path();
    if (QFileInfo(macos).fileName() != QLatin1String("MacOS")
        || QFileInfo(contents).fileName() != QLatin1String("Contents")
        || !bundle.endsWith(QLatin1String(".app")))
        return std::nullopt;
    return bundle;
}

} // namespace

std::vector<RunningApplication> RunningApplication::withBundleIdentifier(const QString &identifier)
{
    std::vector<RunningApplication> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // The kernel marks an executable replaced or removed since the start.
        QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (executable.endsWith(QLatin1String(" (deleted)")))
            executable.chop(10);
        if (executable.isEmpty())
            continue;
        const std::optional<QString> bundle = enclosingBundle(executable);
        if (!bundle || Bundle::at(*bundle).bundleIdentifier() != identifier)
            continue;
        // The process may have ended since its link was read, and then there is no start time to
        // keep.
        const std::optional<ProcessState> state = readState(pid);
        if (!state || state->state == 'Z')
            continue;
        found.push_back(RunningApplication(pid, state->startTime, bundle));
    }
    return found;
}

bool RunningApplication::terminate() const
{
    // kill() also succeeds on a zombie, so an ended process is ruled out first.
    if (isTerminated())
        return false;
    return ::kill(pid_t(m_pid), SIGTERM) == 0;
}

bool RunningApplication::isTerminated() const
{
    // A stat file that cannot be read counts as ended. A process recorded with start time 9000
    // whose number now shows 12000 has ended too.
    const std::optional<ProcessState> state = readState(m_pid);
    return !state || state->state == 'Z' || state->startTime != m_startTime;
}
