#pragma once
// Running one of the system's programs (hdiutil, spctl, ditto) and waiting
// for its verdict.

#include <QString>
#include <QStringList>

namespace AppInstall {

// Runs the program directly (no shell), arguments passed as they are, its
// output and error output thrown away; waits for it without a time-out.
// True exactly when it started and exited with status 0. Blocking.
bool run(const QString &program, const QStringList &arguments);

} // namespace AppInstall
