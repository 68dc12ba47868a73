/*
 * Runs the event loop until a condition holds; the 50 ms timer wakes it, so the limit is noticed
 * even when no other event comes.
 */
#include "WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace Bench {

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    tick.start(50);
    while (!condition()) {
        if (waited.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace Bench
