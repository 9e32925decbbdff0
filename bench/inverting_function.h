// The Zelmar function that every call row calls: it drives each in port with its out port inverted.
#pragma once

#include <string>

#include "host/embedding.h"

namespace vindar::bench {

// Field k of the first argument (the k-th out port, a std_logic vector "oK") comes back as field
// "iK" of the first output with every 0 turned into 1 and every 1 into 0; other characters stay. So
// each call returns new in-port values whenever the simulator changed its out ports, and the
// simulator can check every byte of the reply against what it sent. The second output is empty (no
// next call time). Defined in the host under name; handles up to maxPorts ports.
inline constexpr int maxPorts = 1024;
void defineInvertingFunction(zelmar::hostC& host, const std::string& name);

}  // namespace vindar::bench
