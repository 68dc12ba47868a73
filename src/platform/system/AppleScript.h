#pragma once
// The one AppleScript the installer runs:
//
//   do shell script "<script>" with prompt "<prompt>" with administrator privileges
//
// Any other source gives no script object. Running it hands the shell script
// to the elevation program of the deployment, which asks for the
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

#include <QString>
#include <QtGlobal>

#include <optional>

class AppleScript {
public:
    // The error number of a dismissed administrator prompt.
    static constexpr qint64 userCancelled = -128;

    struct Error {
        std::optional<qint64> number; // the script's exit status, or userCancelled
        QString message;
    };

    static std::optional<AppleScript> fromSource(const QString &source);

    // Runs the script and blocks until it ends. None on success.
    std::optional<Error> execute() const;

    // The program execute() runs: the deployment's elevation program unless
    // another was set (tests use a substitute). Process-wide.
    static QString elevationProgram();
    static void setElevationProgram(const QString &path);

    const QString &shellScript() const { return m_script; }
    const QString &prompt() const { return m_prompt; }

private:
    AppleScript(QString script, QString prompt) : m_script(std::move(script)), m_prompt(std::move(prompt)) {}

    QString m_script;
    QString m_prompt;
};
