// icarusSimulatorC: Icarus Verilog's clock, messages, end and callbacks, for the shared binding core.
#pragma once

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

}  // namespace tresso::vpi
