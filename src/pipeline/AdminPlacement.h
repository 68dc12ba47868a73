#pragma once
// Putting the staged copy in place as the administrator, through a short
// shell script run by "do shell script … with administrator privileges".

#include "values/Failure.h"

#include <QCoro/QCoroTask>
#include <QString>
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

    static AdminPrograms deployment();
};

// The script that moves the staged copy beside the target, checks its
// signature against the requirement (AppInstall::requirement()), swaps it
// with the old copy in one step (the exchange program) and removes the old
// one. Where the exchange is missing or fails before swapping, it moves the
// old copy aside and the new one in; a swap that happened is never undone,
// even when the exchange then failed: the script keeps the new copy as its
// working folder and tells whether it is at the target by its identity. At
// no moment is there no application at the target when there was one: a
// failed step, and a signal at any moment (HUP, INT, TERM), leave whichever
// copy is whole at the target (the old one moved back if it was aside) and
// remove the rest (exits 2 to 5 for the steps, 6 when interrupted).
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
// be where only the administrator can change them; where one is not, nothing
// runs and the answer is failed. When stop is requested first, the prompt
// goes away or the running script rolls back, and CancellationError is thrown
// without an answer, unless the new copy got in place all the same.
QCoro::Task<> placeAsAdministrator(QUrl staged, QUrl target, AdminPrograms programs, Answered answered,
                                   std::stop_token stop = {});

} // namespace Placement
