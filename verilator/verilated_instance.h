// verilatedInstanceC: a module instance of a Verilated model, as the binding core binds it.
#pragma once

#include <memory>
#include <string>

#include "binding/simulator.h"

namespace tresso::verilator {

class portDescriptionC;
class verilatedSimulatorC;

// Found by its hierarchical Verilog name (fir_tb.model; the top instance is its module's name). Its
// ports come from the design's port description in declaration order; without one, only a top-level
// instance can be bound, with the ports the model itself declares, in the order of their names.
class verilatedInstanceC : public binding::instanceC {
public:
    // Throws a text when the model has no such public instance.
    static std::unique_ptr<verilatedInstanceC> find(verilatedSimulatorC& simulator,
                                                    const portDescriptionC* description, const std::string& name);

    std::string fullName() const override { return name; }
    int timeUnit() const override;
    std::vector<binding::portSignalC> ports() override;
    std::unique_ptr<binding::signalC> findSignal(const std::string& name) override;

private:
    verilatedInstanceC(verilatedSimulatorC& simulator, const portDescriptionC* description, std::string name)
        : simulator(simulator), description(description), name(std::move(name)) {}
    bool top() const { return name.find('.') == std::string::npos; }

    verilatedSimulatorC& simulator;
    const portDescriptionC* description;
    std::string name;
};

}  // namespace tresso::verilator
