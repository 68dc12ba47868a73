#pragma once
// Waiting in a benchmark for something the event loop brings about, without
// spinning: the thread sleeps until an event comes (or a slow tick, for a
// condition no event announces), then looks again.

#include <chrono>
#include <functional>

namespace Bench {

// True as soon as condition() holds; false once limit has passed first.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit);

} // namespace Bench
