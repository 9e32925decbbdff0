// ghdlSimulatorC: GHDL's clock, messages, end and callbacks, for the shared binding core.
#include "ghdl/ghdl_simulator.h"

#include <cstdio>

#include <vpi_user.h>

#include "ghdl/bridged_port.h"
#include "vpi_common/vpi_callbacks.h"

namespace tresso::ghdl {

std::int64_t ghdlSimulatorC::now() { return vpicommon::simulationTime(); }

int ghdlSimulatorC::precision() { return vpicommon::designPrecision(); }

void ghdlSimulatorC::print(const std::string& line) {
    // GHDL writes its own messages to standard output; ours join them in order.
    std::fflush(stdout);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void ghdlSimulatorC::finish(int exitCode) {
    if (code < 0)
        code = exitCode;
    wake();
}

void ghdlSimulatorC::ended() { vpicommon::simulationEnded(); }

binding::callbackPtr ghdlSimulatorC::onChange(binding::signalC& signal, std::function<void()> run) {
    return bridgedPortOf(signal).watch(std::move(run));
}

binding::callbackPtr ghdlSimulatorC::atReadWrite(std::function<void()> run) {
    // GHDL runs the read-write callbacks of a step after its last delta cycle, and one asked for
    // while they run waits for the next delta: without one in this step, it would come at the next
    // time step in which anything happens (a -start 0 from the start-up would call at 100 ns). A
    // change of a link makes that delta; the bridges it wakes find nothing to take.
    auto callback = vpicommon::oneShot(cbReadWriteSynch, 0, std::move(run));
    if (vpicommon::runningReason() == cbReadWriteSynch)
        delta();
    return callback;
}

binding::callbackPtr ghdlSimulatorC::after(std::int64_t ticks, std::function<void()> run) {
    return vpicommon::oneShot(cbAfterDelay, ticks, std::move(run));
}

}  // namespace tresso::ghdl
