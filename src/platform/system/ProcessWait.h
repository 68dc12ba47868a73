#pragma once
// Waiting for a child process from the thread that started it, while
// watching a stop token.

#include <stop_token>

class QProcess;

namespace ProcessWait {

// Waits until the process has ended (true) or stop is requested while it
// still runs (false: it is left running for the caller to stop). It is
// waited for in short slices from the thread that reaps it, so that whoever
// signals it afterwards never signals a process already reaped.
bool endedUnlessStopped(QProcess &process, const std::stop_token &stop);

} // namespace ProcessWait
