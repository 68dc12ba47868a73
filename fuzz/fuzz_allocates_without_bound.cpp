// A target that asks for more memory than any replay child may have
// (1.5 GiB, in 64 MiB blocks, each touched): its replay must fail. Without
// the child's limit it would return, and the test marked to fail would pass.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t)
{
    constexpr std::size_t block = std::size_t(64) << 20;
    std::vector<std::unique_ptr<char[]>> held;
    for (int i = 0; i < 24; ++i) {
        held.emplace_back(new char[block]);
        static_cast<volatile char *>(held.back().get())[i] = char(i);
    }
    return 0;
}
