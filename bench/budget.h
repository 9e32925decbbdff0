// budgetC: how long one benchmark row may run, by count and by wall time, whichever ends first.
#pragma once

#include <chrono>
#include <cstddef>

namespace vindar::bench {

// Every loop of the benchmark is bounded twice, so that a slow or loaded machine ends a row early
// instead of running on. The first warmup round trips are not measured: they pay for first-use
// allocations (the host arrays of a function record, the copy areas) that a running simulation
// does not pay again.
struct budgetC {
    std::size_t calls = 1000;
    std::chrono::milliseconds time{1000};
    std::size_t warmup = 50;
};

}  // namespace vindar::bench
