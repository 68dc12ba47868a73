#pragma once
// Spreading one loop over a few threads, this one included: each thread
// takes the next index until none is left, and the call returns once every
// started index is done. For work that blocks on the file system or hashes
// large files, where a handful of threads is what helps.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <type_traits>
#include <vector>

namespace Parallel {

// Runs work(0) … work(count - 1) on up to `threads` threads. work may answer
// bool: when work(i) answers false, indexes above i are no longer started,
// and every index below the lowest such i is still run.
template <typename Work>
void forEachIndex(std::size_t count, std::size_t threads, Work &&work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> stopAbove{count};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            if constexpr (std::is_same_v<std::invoke_result_t<Work &, std::size_t>, bool>) {
                if (i > stopAbove.load())
                    continue;
                if (!work(i)) {
                    std::size_t seen = stopAbove.load();
                    while (i < seen && !stopAbove.compare_exchange_weak(seen, i)) {
                    }
                }
            } else {
                work(i);
            }
        }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(threads, count); ++t)
        helpers.emplace_back(worker);
    worker();
}

} // namespace Parallel
