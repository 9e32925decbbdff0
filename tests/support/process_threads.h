// processThreads: how many threads this process runs now, to see that a server leaves none behind.
#pragma once

#include <chrono>
#include <cstddef>

namespace vindar::test {

std::size_t processThreads();
// Waits until the process runs at most n threads; false when it still ran more after timeout.
bool waitThreadsAtMost(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vindar::test
