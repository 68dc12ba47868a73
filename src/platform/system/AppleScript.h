#pragma once
// The one AppleScript the installer runs:
//
//   do shell script "<script>" with prompt "<prompt>" with administrator privileges
//
// Any other source gives no script object. Running it hands the shell script
// to an elevation program (the deployment names it), which asks for the
// administrator's approval and runs it as the administrator:
//
//   <elevation> --prompt <prompt> -- /bin/sh -c <wrapper> ombrel-admin <script>
//
// The elevation program exits with the script's own status, with 126 when the
// user dismissed the prompt and with 127 when approval could not be had. The
// wrapper runs the script with /bin/sh and turns its status 126 (a command
// that could not run) into 1, so that 126 always means a dismissed prompt. The
// system's pkexec keeps the same statuses but takes no prompt text, so for it
// the call starts "pkexec /bin/sh -c" and it shows its own message.
//
// The elevation program starts in a session of its own, so that signals
// meant for the installer's terminal or process group (Ctrl+C) never reach
// the script half-way through its moves. The wrapper waits for the script
// whatever signal it gets; the script rolls back on its own. Neither ends
// when the installer reading their messages has gone: SIGPIPE is ignored.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <stop_token>

class AppleScript {
public:
    // The error number of a dismissed administrator prompt.
    static constexpr qint64 userCancelled = -128;

    struct Error {
        std::optional<qint64> number; // the script's exit status, or userCancelled
        QString message;
    };

    static std::optional<AppleScript> fromSource(const QString &source);

    // Runs the script through the elevation program and blocks until it
    // ends. None on success. When stop is requested first, the elevation's
    // session is told to stop (SIGTERM: the prompt goes away, a running
    // script rolls back), it is waited for and reaped, and CancellationError
    // is thrown, unless it succeeded all the same. Call it off the GUI
    // thread: the prompt may be up for long.
    std::optional<Error> execute(const QString &elevation, std::stop_token stop = {}) const;

    const QString &shellScript() const { return m_script; }
    const QString &prompt() const { return m_prompt; }

private:
    AppleScript(QString script, QString prompt) : m_script(std::move(script)), m_prompt(std::move(prompt)) {}

    QString m_script;
    QString m_prompt;
};
