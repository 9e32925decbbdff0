// The simulator's clock as the binding reads it: ticks of the simulation precision.
#pragma once

#include <cstdint>
#include <string>

namespace tresso::vpi {

// The current simulation time in ticks of the simulation precision (vpiSimTime: the scaled forms
// abort this simulator).
std::int64_t simTimeNow();
// The finest precision of the design, as a power of ten of seconds (-12 for 1ps).
int simPrecision();
// ticks of 10^precision seconds as a user reads them: "1250 ns".
std::string timeText(std::int64_t ticks, int precision);

}  // namespace tresso::vpi
