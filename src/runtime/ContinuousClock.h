#pragma once
// The continuous monotonic clock: it never goes back and keeps counting while
// the computer sleeps, so a duration that spans a sleep includes it.

#include <QtGlobal>
#include <time.h>

namespace ContinuousClock {

inline qint64 nowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace ContinuousClock
