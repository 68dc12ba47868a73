#include "platform/system/AppleScript.h"

#include "platform/system/ProcessWait.h"
#include "runtime/Tasks.h"

#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int dismissedStatus = 126;

// Reads a string literal starting at source[at] (the opening quote) and moves
// at past its closing quote. Only the escapes a literal may hold are known.
std::optional<QString> readLiteral(const QString &source, qsizetype &at)
{
    if (at >= source.size() || source[at] != u'"')
        return std::nullopt;
    QString text;
    for (++at; at < source.size(); ++at) {
        const QChar c = source[at];
        if (c == u'"') {
            ++at;
            return text;
        }
        if (c != u'\\') {
            text += c;
            continue;
        }
        if (++at >= source.size())
            return std::nullopt;
        switch (source[at].unicode()) {
        case u'\\': text += u'\\'; break;
        case u'"': text += u'"'; break;
        case u'n': text += u'\n'; break;
        case u'r': text += u'\r'; break;
        case u't': text += u'\t'; break;
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

bool readWord(const QString &source, qsizetype &at, QLatin1StringView word)
{
    if (!QStringView(source).mid(at).startsWith(word))
        return false;
    at += word.size();
    return true;
}

} // namespace

std::optional<AppleScript> AppleScript::fromSource(const QString &source)
{
    qsizetype at = 0;
    if (!readWord(source, at, QLatin1StringView("do shell script ")))
        return std::nullopt;
    std::optional<QString> script = readLiteral(source, at);
    if (!script || !readWord(source, at, QLatin1StringView(" with prompt ")))
        return std::nullopt;
    std::optional<QString> prompt = readLiteral(source, at);
    if (!prompt || !readWord(source, at, QLatin1StringView(" with administrator privileges")) || at != source.size())
        return std::nullopt;
    return AppleScript(*script, *prompt);
}

std::optional<AppleScript::Error> AppleScript::execute(const QString &elevation, std::stop_token stop) const
{
    QStringList arguments;
    if (QFileInfo(elevation).fileName() != QLatin1String("pkexec"))
        arguments << QStringLiteral("--prompt") << m_prompt << QStringLiteral("--");
    // The shell gives 126 for a command it found but could not run, the same
    // status as a dismissed prompt; the script's 126 becomes 1, so that 126
    // can only come from the elevation program. The script is an argument of
    // its own, never part of the wrapper's text. A signal does not end the
    // wrapper before the script (which rolls back) has ended. Nor does the
    // end of the installer reading its messages (Ctrl+C in its terminal):
    // a message written then fails instead of ending the script half-way.
    arguments << QStringLiteral("/bin/sh") << QStringLiteral("-c")
              << QStringLiteral("trap '' PIPE; trap : HUP INT TERM; /bin/sh -c \"$1\"; status=$?; "
                                "[ \"$status\" -ne %1 ] || status=1; "
                                "exit \"$status\"")
                     .arg(dismissedStatus)
              << QStringLiteral("ombrel-admin") << m_script;

    QProcess process;
    process.setProgram(elevation);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    // A session of its own: the terminal's signals go to the installer's
    // process group, never to the elevated script.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start();
    if (!process.waitForStarted(-1))
        return Error{std::nullopt, process.errorString()};
    const bool toldToStop = !ProcessWait::endedUnlessStopped(process, stop);
    if (toldToStop) {
        // The prompt ends; a script already running rolls back and ends. An
        // elevated script that cannot be signalled runs to its end. It still
        // runs here, so its id is never 0 (which would mean our own group).
        if (const auto session = static_cast<pid_t>(process.processId()); session > 0)
            ::kill(-session, SIGTERM);
        process.waitForFinished(-1);
    }
    const QString message = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    const bool succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (succeeded)
        return std::nullopt;
    if (toldToStop)
        throw CancellationError();
    if (process.exitStatus() != QProcess::NormalExit)
        return Error{std::nullopt, message};
    if (process.exitCode() == dismissedStatus)
        return Error{userCancelled, message};
    return Error{process.exitCode(), message};
}
