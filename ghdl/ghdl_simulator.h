// ghdlSimulatorC: GHDL's clock, messages, end and callbacks, for the shared binding core.
#pragma once

#include <functional>

#include "binding/simulator.h"

namespace tresso::ghdl {

// The callbacks are GHDL's VPI ones, which a library that GHDL loaded for foreign subprograms may
// register as well. The end of a run is the VHDL side's: foreign code cannot stop GHDL, so finish()
// records the code and asks the layer to wake every bridge, which then ends the simulation.
class ghdlSimulatorC : public binding::simulatorC {
public:
    // wakeAll wakes every bridge; makeDelta changes a signal so that another delta cycle follows.
    ghdlSimulatorC(std::function<void()> wakeAll, std::function<void()> makeDelta)
        : wake(std::move(wakeAll)), delta(std::move(makeDelta)) {}

    // In GHDL's resolution, femtoseconds.
    std::int64_t now() override;
    int precision() override;
    void print(const std::string& line) override;
    void finish(int exitCode) override;
    // Bridged ports tell of their own changes; the layer answers onChange through them.
    binding::callbackPtr onChange(binding::signalC& signal, std::function<void()> run) override;
    binding::callbackPtr atReadWrite(std::function<void()> run) override;
    binding::callbackPtr after(std::int64_t ticks, std::function<void()> run) override;

    // -1 while the run goes on, else the exit code it is to end with.
    int exitCode() const { return code; }
    // The simulation is over: GHDL frees its callbacks itself.
    void ended();

private:
    std::function<void()> wake;
    std::function<void()> delta;
    int code = -1;
};

}  // namespace tresso::ghdl
