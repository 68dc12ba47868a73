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

// The script that moves the staged copy beside the target, checks its
// signature against the requirement (AppInstall::requirement()), swaps it
// with the old copy in one step and removes the old one. Where the file
// system cannot swap, it moves the old copy aside and the new one in. At no
// moment is there no application at the target when there was one: a failed
// step, and a signal at any moment (HUP, INT, TERM), puts back whichever
// copy is whole at the target and removes the rest (exits 2 to 5 for the
// steps, 6 when interrupted).
QString adminScript(const QUrl &staged, const QUrl &target, const QString &requirement);

// do shell script "<script>" with prompt "<prompt>" with administrator privileges
QString appleScriptSource(const QString &script, const QString &prompt);

// Runs the script with the current language's administrator prompt (read
// when called). Await it on the GUI thread: the prompt and the script are
// waited for on a background thread, so the window goes on. Calls answered
// exactly once: allowed (returns), declined (throws NotAllowed) or failed
// (throws AppInstall::Error with Failure::replace). When stop is requested first, the
// prompt goes away or the running script rolls back, and CancellationError
// is thrown without an answer.
QCoro::Task<> placeAsAdministrator(QUrl staged, QUrl target, Answered answered, std::stop_token stop = {});

} // namespace Placement
