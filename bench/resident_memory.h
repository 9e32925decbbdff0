// residentBytes: the resident size of this process, for the row that shows memory stays flat.
#pragma once

#include <cstdint>

namespace vindar::bench {

// Pages of the process that are in memory now, in bytes (the second field of /proc/self/statm). 0
// when the system does not tell.
std::uint64_t residentBytes();

}  // namespace vindar::bench
