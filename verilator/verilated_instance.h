// verilatedInstanceC: a module instance of a Verilated model, as the binding core binds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "binding/simulator.h"

namespace tresso::verilator {

class portDescriptionC;
class verilatedSimulatorC;

// Found by its hierarchical Verilog name (fir_tb.model, tb.gen[0].u, tb.\esc.name ; the top instance
// is its module's name). Its ports come from the design's port description in declaration order;
// without one, only a top-level instance can be bound, with the ports the model itself declares, in
// the order of their names.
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
    verilatedInstanceC(verilatedSimulatorC& simulator, const portDescriptionC* description, std::string name,
                       std::vector<std::string> components);
    bool top() const { return components.size() == 1; }
    std::unique_ptr<binding::signalC> signalIn(const std::string& scope, const std::string& leaf,
                                               const std::string& fullName) const;

    verilatedSimulatorC& simulator;
    const portDescriptionC* description;
    std::string name;                     // as the user wrote it
    std::vector<std::string> components;  // tb, gen[0], u
    std::string scope;                    // the model's name of it: tb.gen__BRA__0__KET__.u
};

}  // namespace tresso::verilator
