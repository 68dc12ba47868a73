#pragma once
// Putting the staged copy in place as the administrator, through a short
// shell script run by "do shell script … with administrator privileges".

#include "values/Failure.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace Placement {

// Takes the administrator prompt's outcome. Called on the GUI thread.
using Answered = std::function<void(Answer)>;

// The text as one single-quoted shell word: every ' becomes '\'' and nothing
// else changes.
QString shellQuoted(const QString &text);

// The text escaped for an AppleScript string literal: backslashes doubled,
// then every double quote preceded by a backslash.
QString appleScriptEscaped(const QString &text);

// The five-line script that moves the staged copy beside the target, checks
// its signature against the requirement (AppInstall::requirement()), moves the old copy aside, moves the
// new one in (putting the old one back if that fails) and removes the old one.
QString adminScript(const QUrl &staged, const QUrl &target, const QString &requirement);

// do shell script "<script>" with prompt "<prompt>" with administrator privileges
QString appleScriptSource(const QString &script, const QString &prompt);

// Runs the script with the current language's administrator prompt. Runs on
// the GUI thread and blocks it while the prompt is up and the script runs.
// Calls answered exactly once: allowed (returns), declined (throws
// NotAllowed) or failed (throws AppInstall::Error with Failure::replace).
void placeAsAdministrator(const QUrl &staged, const QUrl &target, const Answered &answered);

} // namespace Placement
