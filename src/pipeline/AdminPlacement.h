#pragma once
// Putting the staged copy in place as the administrator, through a short
// shell script run by "do shell script … with administrator privileges".

#include "values/Failure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <stop_token>

namespace Placement {

// Takes the administrator prompt's outcome. Called on the GUI thread.
using Answered = std::function<void(Answer)>;

// The text as one single-quoted shell word: every ' becomes '\'' and nothing
// else changes.
QString shellQuoted(const QString &text);

// The text escaped for an AppleScript string literal: backslashes doubled,
// then every double quote preceded by a backslash.
QString appleScriptEscaped(const QString &text);

// The programs the administrator placement runs: the elevation program, which
// asks for the administrator's approval and runs the script as the
// administrator, and the programs the script runs (absolute paths). The
// deployment names them.
struct AdminPrograms {
    QString elevation;
    QString mv;
    QString rm;
    QString codesign;
    QString exchange;
    QString ditto;
    QString mkdir;
    QString chown;
    QString chmod;
    QString sync;

    // Every program the script runs, the elevation program aside.
    QStringList scriptPrograms() const;

    static AdminPrograms deployment();
};

// The script that puts a copy of the administrator's own in place. It makes a
// folder only the administrator may enter beside the target (an incoming
// name), copies the staged tree into it (ditto), makes that copy owned by the
// target folder's owner and group with no write for group or others, checks
// the signature of that copy against the requirement
// (AppInstall::requirement()), swaps that copy with the old one in one step
// (the exchange program), flushes the folder, and removes the old copy (one
// moved aside is first renamed to a removing name, so that a removal cut
// short never leaves something that looks whole). The user's staged tree is
// only read: what the user changes there after the copy began reaches
// nothing that is checked or placed. Where the exchange is missing or fails
// before swapping, it moves the old copy aside and the new one in; a swap
// that happened is never undone, even when the exchange then failed: the
// script keeps the new copy as its working folder and tells whether it is at
// the target by its identity. At no moment is there no application at the
// target when there was one: a failed step, and a signal at any moment (HUP,
// INT, TERM), leave whichever copy is whole at the target (the old one moved
// back if it was aside) and remove the rest (exits 2 for the copy, 3 for the
// check, 4 and 5 for the moves, 6 when interrupted). A flush that fails
// keeps the old copy (exit 7).
QString adminScript(const QUrl &staged, const QUrl &target, const QString &requirement,
                    const AdminPrograms &programs);

// do shell script "<script>" with prompt "<prompt>" with administrator privileges
QString appleScriptSource(const QString &script, const QString &prompt);

// Runs the script through the elevation program with the current language's
// administrator prompt (read when called). Await it on the GUI thread: the
// prompt and the script are waited for on a background thread, so the window
// goes on. Calls answered exactly once, and the answer follows what is at the
// target once the script has ended, whatever its status: allowed (returns)
// when a copy other than the one there before the script is there (the
// script puts nothing but the new copy there); else declined (throws
// NotAllowed) when the prompt was dismissed, or failed (throws
// AppInstall::Error with Failure::replace). The programs the script runs must
// exist where only the administrator can change them; where one does not,
// nothing runs and the answer is failed. When stop is requested first, the
// prompt goes away or the running script rolls back, and CancellationError is
// thrown without an answer, unless the new copy got in place all the same.
QCoro::Task<> placeAsAdministrator(QUrl staged, QUrl target, AdminPrograms programs, Answered answered,
                                   std::stop_token stop = {});

} // namespace Placement
