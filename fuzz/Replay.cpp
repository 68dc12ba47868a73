// A fuzz target as a plain program: each input named on the command line is
// handed to the target's entry once, in a child process limited in memory
// and CPU time, so that an input that makes the target run away ends its
// child instead of the machine. Exits 0 when the target returned for every
// input.
//   replay_<target> INPUT...

#include "support/ChildProcess.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/resource.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Far beyond what any input a target should accept needs.
constexpr long long memoryBytes = 1024LL * 1024 * 1024;
constexpr rlim_t cpuSeconds = 20;

bool limitCpuTime()
{
    const rlimit limit{cpuSeconds, cpuSeconds};
    return ::setrlimit(RLIMIT_CPU, &limit) == 0;
}

const char *outcome(int status)
{
    switch (status) {
    case 0:
        return "returned";
    case 124:
        return "could not limit its child";
    case 125:
        return "ran out of memory";
    case 126:
        return "threw";
    default:
        return "was ended by a signal: crashed, or went past its CPU time or memory";
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT...\n", argv[0]);
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
            ++failed;
            continue;
        }
        const std::vector<char> input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const int status = TestSupport::inChildProcess(
            [&] {
                if (!TestSupport::limitAddressSpaceGrowth(memoryBytes) || !limitCpuTime())
                    return 124;
                LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
                return 0;
            },
            // The CPU time bounds the child; the clock only guards against
            // one that waits for nothing.
            std::chrono::hours(1));
        std::printf("%s (%zu bytes): the target %s\n", argv[i], input.size(), outcome(status));
        failed += status != 0;
    }
    return failed == 0 ? 0 : 1;
}
