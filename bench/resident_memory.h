// What the kernel counts for this process: resident size (is memory flat?) and context switches.
#pragma once

#include <cstdint>

namespace vindar::bench {

// Pages of the process that are in memory now, in bytes (the second field of /proc/self/statm). 0
// when the system does not tell.
std::uint64_t residentBytes();

// Context switches of all threads of the process so far, voluntary (a thread slept) and forced.
// Each sleep and wake on the way of a call costs one; their number per call tells where time goes.
std::uint64_t contextSwitches();
// The processor time of every thread of this process so far, user and system, in seconds.
double processSeconds();

}  // namespace vindar::bench
