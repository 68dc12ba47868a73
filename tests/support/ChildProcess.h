#pragma once
// Work run in a forked copy of the test process: as another user, with its
// memory or its descriptors limited, without touching the test's own.

#include <chrono>
#include <functional>
#include <sys/types.h>

namespace TestSupport {

// The ordinary user some tests hand their work to.
constexpr uid_t ordinaryUser = 65534;

// The exit status of body run in a fork of this process: what body returned,
// 125 when it ran out of memory, 126 for any other exception, -1 when it died
// by a signal or was still running at the deadline (then killed). The child
// runs nothing but body and ends without running destructors; it cannot
// report to the test, so everything it found must be in its status.
int inChildProcess(const std::function<int()> &body, std::chrono::seconds deadline = std::chrono::seconds(120));

// For a child: its address space may grow by at most bytes from now on.
bool limitAddressSpaceGrowth(long long bytes);

// For a child: at most `free` more descriptors can be open at once.
bool limitDescriptors(int free);

// For a child: becomes the ordinary user, with no supplementary group.
bool becomeOrdinaryUser();

} // namespace TestSupport
