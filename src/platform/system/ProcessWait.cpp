#include "platform/system/ProcessWait.h"

#include <QProcess>

namespace ProcessWait {

namespace {

// How often the waiting thread looks at the stop token.
constexpr int lookEveryMs = 25;

} // namespace

bool endedUnlessStopped(QProcess &process, const std::stop_token &stop)
{
    while (!process.waitForFinished(lookEveryMs) && process.state() != QProcess::NotRunning) {
        if (stop.stop_requested())
            return false;
    }
    return true;
}

} // namespace ProcessWait
