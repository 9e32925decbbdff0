// processThreads: how many threads this process runs now, to see that a server leaves none behind.
#include "support/process_threads.h"

#include <filesystem>

#include "support/socket_pair.h"

namespace vindar::test {

std::size_t processThreads() {
    std::size_t n = 0;
    std::error_code failed;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", failed);
         !failed && it != std::filesystem::directory_iterator(); it.increment(failed))
        ++n;
    return n;
}

bool waitThreadsAtMost(std::size_t n, std::chrono::milliseconds timeout) {
    return waitUntil([n] { return processThreads() <= n; }, timeout);
}

}  // namespace vindar::test
