#pragma once

// The tests' one check that a result does not depend on how many threads oneTBB may use.

#include <tbb/global_control.h>

#include <array>
#include <utility>

namespace vantorel::testing {

// One thread, and more threads than the blocks of most test planes: results must be identical under both.
inline constexpr std::array<int, 2> kThreadCounts{1, 16};

// Runs `body(threads)` once for each of kThreadCounts, under oneTBB's limit of that many threads.
template <typename Body>
void ForEachThreadCount(Body&& body) {
    for (const int threads : kThreadCounts) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        body(threads);
    }
}

// What `run()` gives with one thread and with sixteen, in that order, for the caller to compare.
template <typename Run>
auto OnOneAndSixteenThreads(Run&& run) {
    auto one = [&] {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kThreadCounts[0]);
        return run();
    }();
    auto sixteen = [&] {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kThreadCounts[1]);
        return run();
    }();
    return std::pair{std::move(one), std::move(sixteen)};
}

} // namespace vantorel::testing
