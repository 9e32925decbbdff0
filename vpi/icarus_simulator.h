// icarusSimulatorC: Icarus Verilog's clock, messages, end and callbacks, for the shared binding core.
#pragma once

#include <vpi_user.h>

#include "binding/simulator.h"

namespace tresso::vpi {

class icarusSimulatorC : public binding::simulatorC {
public:
    // Ticks of the simulation precision (vpiSimTime: the scaled forms abort this simulator).
    std::int64_t now() override;
    int precision() override;
    void print(const std::string& line) override;
    // The exit code is Icarus's own extension: without it a finished run exits with 0.
    void finish(int exitCode) override;
    binding::callbackPtr onChange(binding::signalC& signal, std::function<void()> run) override;
    binding::callbackPtr atReadWrite(std::function<void()> run) override;
    binding::callbackPtr after(std::int64_t ticks, std::function<void()> run) override;

    // The simulation is over: the simulator frees its callbacks itself, and the bindings, which go
    // when the module is unloaded, must not hand them back.
    void ended();
};

// run at every change of the signal behind handle, until the callback is cancelled or destroyed.
// A holdable one waits while changes are held.
binding::callbackPtr watchSignal(vpiHandle handle, std::function<void()> run, bool holdable);

// Between these two the triggers' value-change callbacks wait; at the end each runs once if changed
// says the net ended other than it began, and not at all otherwise. The binding resolves a net it
// drives with a release and a force, and the value between them is no value the net ever had.
void holdChanges();
void deliverChanges(bool changed);

}  // namespace tresso::vpi
