// The figures of a benchmark run drawn as one SVG picture, written beside its JSON.
#pragma once

#include <ostream>

#include "bench/report.h"

namespace vindar::bench {

// Three panels on logarithmic axes: the median call against the port count and against the vector
// width, each beside the raw TCP ping-pong that moves the same bytes, and the calls/s of n
// simulators over one simulator's beside the line of a perfect speed-up. Rows that did not run
// leave their panel empty.
void writeSvg(const reportC& report, std::ostream& out);

}  // namespace vindar::bench
