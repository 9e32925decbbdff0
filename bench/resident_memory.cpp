// residentBytes from /proc/self/statm, contextSwitches and processSeconds from getrusage: the kernel's own counts.
#include "bench/resident_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace vindar::bench {

// Each function asks the kernel afresh and keeps nothing between calls, so the figure for a
// stretch is the difference of two readings. A query that fails answers 0 instead of throwing.
std::uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    // The kernel counts here in pages: 500 resident pages of 4096 bytes give 2048000.
    return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

std::uint64_t contextSwitches() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_nvcsw) + static_cast<std::uint64_t>(usage.ru_nivcsw);
}

double processSeconds() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace vindar::bench
