#pragma once
// Copying the application bundle out of the mounted image with the system copy
// tool, while a sampler turns the growing size of the copy into progress.

#include "pipeline/SystemProgram.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QtGlobal>

#include <functional>
#include <stop_token>

namespace Placement {

// Answers whether the bundle at a URL is genuine. Called on background
// threads; may end early, throwing CancellationError, once stop is requested.
using Verify = std::function<bool(const QUrl &bundle, const std::stop_token &stop)>;

// Takes the fraction done (0 to 1). Always called on the GUI thread.
using Progress = std::function<void(double fraction)>;

// Copies source to destination (where nothing exists yet) and checks the copy
// with verify. Reports 0.35 to 0.85 while the copy grows and 0.9 once it is
// complete and genuine. On failure the destination is removed and the error
// (AppInstall::Failure::replace or notOurs) passed on. When stop is requested
// while the copy tool runs, the tool is told to stop, the destination is
// removed and CancellationError thrown; the same when stop ends verify. Await
// it on the GUI thread; the size walks, the copy and verify run on background
// threads.
QCoro::Task<> copyApp(QUrl source, QUrl destination, Verify verify, Progress progress, std::stop_token stop = {},
                      QString ditto = AppInstall::Programs::deployment().ditto);

// Reports 0.35 + 0.5 * min(1, size of destination / total) at once and then
// after every 0.2 s sleep, until stop is requested. Never fails.
QCoro::Task<> watchCopy(QUrl destination, double total, Progress progress, std::stop_token stop);

// The summed logical size of the regular files below a folder (symbolic links
// not followed, hidden items included); 0 when it cannot be listed.
qint64 byteSize(const QUrl &folder);

// Runs the copy tool ("--noqtn", source, destination) and checks the result.
// The tool has flushed its copy to disk when it succeeds; nothing here
// flushes it again. Blocking. Fails with Failure::replace when the tool fails, with
// Failure::notOurs when the copy is not genuine (the copy then stays), with
// CancellationError when stop is requested while the tool or verify runs (the
// tool is then told to stop and reaped; what it copied stays).
void ditto(const QUrl &source, const QUrl &destination, const Verify &verify, std::stop_token stop = {},
           const QString &program = AppInstall::Programs::deployment().ditto);

} // namespace Placement
