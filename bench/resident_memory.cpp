// residentBytes: read from /proc/self/statm, the cheapest exact figure the kernel offers.
#include "bench/resident_memory.h"

#include <unistd.h>

#include <fstream>

namespace vindar::bench {

std::uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

}  // namespace vindar::bench
