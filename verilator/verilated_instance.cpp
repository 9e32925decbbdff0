// verilatedInstanceC: a module instance of a Verilated model, as the binding core binds it.
#include "verilator/verilated_instance.h"

#include <algorithm>
#include <optional>

#include <verilated.h>
#include <verilated_syms.h>

#include "verilator/port_description.h"
#include "verilator/verilated_signal.h"
#include "verilator/verilated_simulator.h"

namespace tresso::verilator {

namespace {

// The model's scopes are named from its own root: the instance fir_tb.model is TOP.fir_tb.model.
const VerilatedScope* scopeOf(VerilatedContext& context, const std::string& instance) {
    return context.scopeFind(("TOP." + instance).c_str());
}

binding::signalKind kindOf(const modelSignalC& signal, std::optional<portDescriptionC::declaredKind> declared) {
    if (declared ? *declared == portDescriptionC::declaredKind::real && signal.holdsDouble() : signal.markedReal())
        return binding::signalKind::real;
    if (declared == portDescriptionC::declaredKind::integer && signal.width() == 32)
        return binding::signalKind::integer;
    if (declared == portDescriptionC::declaredKind::time && signal.width() == 64)
        return binding::signalKind::time;
    return binding::signalKind::logic;
}

}  // namespace

std::unique_ptr<verilatedInstanceC> verilatedInstanceC::find(verilatedSimulatorC& simulator,
                                                             const portDescriptionC* description,
                                                             const std::string& name) {
    if (name.empty() || scopeOf(simulator.context(), name) == nullptr)
        throw "the model has no instance " + name +
            " (instance names are hierarchical, such as tb.dut, and the model must be verilated with --public-flat-rw)";
    return std::unique_ptr<verilatedInstanceC>(new verilatedInstanceC(simulator, description, name));
}

int verilatedInstanceC::timeUnit() const {
    // A model verilated without --vpi keeps no time unit per instance; the design's own is the best
    // there is then.
    const VerilatedScope* scope = scopeOf(simulator.context(), name);
    return scope->type() == VerilatedScope::SCOPE_MODULE ? scope->timeunit() : simulator.context().timeunit();
}

std::vector<binding::portSignalC> verilatedInstanceC::ports() {
    struct declaredC {
        std::string name;
        binding::portDirection direction;
        std::optional<portDescriptionC::declaredKind> kind;  // none: not described
    };
    std::vector<declaredC> declared;
    const std::vector<portDescriptionC::portC>* described = description ? description->ports(name) : nullptr;
    if (described != nullptr) {
        for (const auto& p : *described)
            declared.push_back({p.name, static_cast<binding::portDirection>(p.direction), p.kind});
    } else if (top()) {
        // The model's own ports: its symbol table knows their directions, not their declared types.
        if (const VerilatedScope* ports = simulator.context().scopeFind("TOP.TOP"); ports && ports->varsp())
            for (const auto& [portName, var] : *ports->varsp())
                if (var.vldir() == VLVD_IN || var.vldir() == VLVD_OUT || var.vldir() == VLVD_INOUT)
                    declared.push_back({portName, static_cast<binding::portDirection>(var.vldir()), std::nullopt});
    } else if (description != nullptr) {
        throw "the design's port description has no instance " + name;
    } else {
        throw "the model keeps no port directions of a sub-instance such as " + name +
            ", and it was built without the design's port description (see tresso_verilate)";
    }
    std::string path = "/" + name;
    std::replace(path.begin(), path.end(), '.', '/');
    std::vector<binding::portSignalC> ports;
    for (const declaredC& d : declared) {
        auto signal = modelSignalC::find(simulator.context(), name + "." + d.name);
        if (!signal)
            throw "port " + d.name + " of " + name + " is not in the model's symbol table (verilate with --public-flat-rw)";
        if (signal->array())
            throw "port " + d.name + " of " + name + " is an unpacked array, which the binding cannot carry";
        binding::portSignalC port;
        port.name = d.name;
        port.path = path + "/" + d.name;
        port.direction = d.direction;
        port.signal = std::make_unique<verilatedSignalC>(simulator, *signal, kindOf(*signal, d.kind));
        ports.push_back(std::move(port));
    }
    return ports;
}

std::unique_ptr<binding::signalC> verilatedInstanceC::findSignal(const std::string& signalName) {
    for (const std::string& candidate : {name + "." + signalName, signalName}) {
        if (auto signal = modelSignalC::find(simulator.context(), candidate)) {
            if (signal->array())
                throw binding::notASignal(candidate, "an unpacked array");
            return std::make_unique<verilatedSignalC>(simulator, *signal, kindOf(*signal, std::nullopt));
        }
        if (scopeOf(simulator.context(), candidate) != nullptr)
            throw binding::notASignal(candidate);
    }
    return nullptr;
}

}  // namespace tresso::verilator
