// The VPI plumbing that every VPI layer of the binding core shares: the simulation clock, and
// callbacks that the core can hold and take back, with what a simulator's VPI does unlike the
// standard named as its quirks. Compiled into each layer against its own simulator's vpi_user.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <vpi_user.h>

#include "binding/simulator.h"

namespace tresso::vpicommon {

// What a simulator's VPI does with callbacks unlike the standard, found by experiment and checked
// against the simulator's releases.
struct vpiQuirksC {
    // vpi_remove_cb answers 0 for a cbAfterDelay and leaves it in place: it still runs (GHDL, every
    // release so far). Such a callback is disarmed instead, and what it runs on outlives the object
    // that held it.
    bool afterDelayStays = false;
};

// The quirks of a simulator by the product and version its VPI reports (vpi_get_vlog_info).
vpiQuirksC quirksOf(const std::string& product, const std::string& version);
// Those of the simulator this process runs, read once.
const vpiQuirksC& quirks();

// The current time in ticks of the precision (vpiSimTime; Icarus aborts on the scaled forms).
std::int64_t simulationTime();
// The design's finest precision, as a power of ten of seconds.
int designPrecision();
s_vpi_time simTime(std::int64_t ticks);

// run once: in the read-write phase of this step (cbReadWriteSynch, ticks 0) or at the start of the
// step ticks from now (cbAfterDelay).
binding::callbackPtr oneShot(PLI_INT32 reason, std::int64_t ticks, std::function<void()> run);
// run at every change of the object, until the callback is cancelled or destroyed.
binding::callbackPtr valueChange(vpiHandle object, std::function<void()> run);
// The reason of the one-shot callback whose run is under way (0 outside any).
PLI_INT32 runningReason();

// The simulation is over: the simulator frees its callbacks itself, nothing is handed back to it and
// nothing runs any more.
void simulationEnded();

}  // namespace tresso::vpicommon
