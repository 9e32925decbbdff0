// verilatedInstanceC: a module instance of a Verilated model, as the binding core binds it.
#include "verilator/verilated_instance.h"

#include <optional>

#include <verilated.h>
#include <verilated_syms.h>

#include "verilator/model_signal.h"
#include "verilator/port_description.h"
#include "verilator/verilated_signal.h"
#include "verilator/verilated_simulator.h"

namespace tresso::verilator {

namespace {

// The model's scopes are named from its own root: the instance fir_tb.model is TOP.fir_tb.model.
const VerilatedScope* scopeOf(VerilatedContext& context, const std::string& scope) {
    // Null when the model has no such scope. find() checks for that before it makes an instance,
    // so timeUnit() can use the result for its own scope unchecked.
    return context.scopeFind(("TOP." + scope).c_str());
}

// A declaration, when there is one, settles the matter and the table's own mark is not consulted:
// a 64-bit port declared as bits stays logic. With nullopt only that mark can yield real, and
// integer and time are out of reach, since both tests below compare against a declared kind.
binding::signalKind kindOf(const modelSignalC& signal, std::optional<describedPortC::kindC> declared) {
    if (declared ? *declared == describedPortC::real && signal.holdsDouble() : signal.markedReal())
        return binding::signalKind::real;
    // The width must agree as well: a port declared integer but not 32 bits wide is treated as
    // plain logic, and so is a time that is not 64 bits wide.
    if (declared == describedPortC::integer && signal.width() == 32)
        return binding::signalKind::integer;
    if (declared == describedPortC::time && signal.width() == 64)
        return binding::signalKind::time;
    return binding::signalKind::logic;
}

std::string joined(const std::vector<std::string>& components, const char* between) {
    std::string text;
    for (const std::string& c : components)
        text += (text.empty() ? "" : between) + c;
    return text;
}

}  // namespace

// The scope is computed from the member components, because the parameter c has been moved from by
// then. This relies on components being declared before scope in the class, as members are
// initialised in declaration order.
verilatedInstanceC::verilatedInstanceC(verilatedSimulatorC& s, const portDescriptionC* d, std::string n,
                                       std::vector<std::string> c)
    : simulator(s), description(d), name(std::move(n)), components(std::move(c)), scope(scopeName(components)) {}

// A malformed name splits into no components and ends in the same error as an unknown one. A scope
// that is not a module is refused only when the top instance's scope is marked as a module, which
// shows that this model tells the two apart: tb.gen[0] is then reported as a block. Otherwise the
// scope is accepted as it is.
std::unique_ptr<verilatedInstanceC> verilatedInstanceC::find(verilatedSimulatorC& simulator,
                                                             const portDescriptionC* description,
                                                             const std::string& name) {
    std::vector<std::string> components = nameComponents(name);
    const VerilatedScope* found = components.empty() ? nullptr : scopeOf(simulator.context(), scopeName(components));
    if (found == nullptr)
        throw "the model has no instance " + name +
            " (instance names are hierarchical, such as tb.dut, tb.gen[0].u or tb.\\esc.name, and the model must be "
            "verilated with --public-flat-rw --vpi)";
    // Only with --vpi does the model tell module instances from other scopes.
    if (found->type() != VerilatedScope::SCOPE_MODULE && components.size() > 1 &&
        scopeOf(simulator.context(), scopeName({components[0]}))->type() == VerilatedScope::SCOPE_MODULE)
        throw name + " is a block, not a module instance";
    return std::unique_ptr<verilatedInstanceC>(
        new verilatedInstanceC(simulator, description, name, std::move(components)));
}

int verilatedInstanceC::timeUnit() const {
    // Only a model verilated with --vpi keeps time units per instance, and Verilator files an inlined
    // instance under the unit of the module it was inlined into: only with -fno-inline too does each
    // instance keep its own. A top-level instance is never inlined.
    const VerilatedScope* found = scopeOf(simulator.context(), scope);
    if (found->type() != VerilatedScope::SCOPE_MODULE)
        throw "the time unit of " + name + " is not known to this model: verilate it with --vpi -fno-inline (as "
                                           "tresso_verilate does)";
    if (!top() && (description == nullptr || !description->unitsKnown()))
        throw "the time unit of " + name +
            " is not known to this model: Verilator keeps an instance's own time unit only when it is verilated "
            "with -fno-inline (as tresso_verilate does)";
    return found->timeunit();
}

std::unique_ptr<binding::signalC> verilatedInstanceC::signalIn(const std::string& in, const std::string& leaf,
                                                               const std::string& fullName) const {
    auto signal = modelSignalC::find(simulator.context(), in, leaf, fullName);
    if (!signal)
        return nullptr;
    if (signal->array())
        throw binding::notASignal(fullName, "an unpacked array");
    return std::make_unique<verilatedSignalC>(simulator, *signal, kindOf(*signal, std::nullopt));
}

std::vector<binding::portSignalC> verilatedInstanceC::ports() {
    std::vector<portDescriptionC::portC> declared;
    // Null both without a description and when the description lacks this instance. In either case
    // a top-level instance falls back to the model's own table, while a sub-instance throws, with
    // a text that tells the two cases apart.
    const std::vector<portDescriptionC::portC>* described = description ? description->ports(scope) : nullptr;
    bool kindsKnown = true;
    if (described != nullptr) {
        declared = *described;
    } else if (top()) {
        // The model's own ports: its symbol table knows their directions, not their declared types.
        kindsKnown = false;
        // The directions are taken from the scope TOP.TOP, not from the instance's own scope, and
        // entries without a direction are passed over. The empty driver and refusal fields leave
        // writes going to the port's own signal.
        if (const VerilatedScope* ports = simulator.context().scopeFind("TOP.TOP"); ports && ports->varsp())
            for (const auto& [portName, var] : *ports->varsp())
                if (var.vldir() == VLVD_IN || var.vldir() == VLVD_OUT || var.vldir() == VLVD_INOUT)
                    declared.push_back({portName, int(var.vldir()), describedPortC::bits, "", "", ""});
    } else if (description != nullptr) {
        throw "the design's port description has no instance " + name;
    } else {
        throw "the model keeps no port directions of a sub-instance such as " + name +
            ", and it was built without the design's port description (see tresso_verilate)";
    }
    const std::string path = "/" + joined(components, "/");
    std::vector<binding::portSignalC> ports;
    for (const portDescriptionC::portC& d : declared) {
        const std::string portName = name + "." + d.name;
        auto signal = modelSignalC::find(simulator.context(), scope, d.name, portName);
        if (!signal)
            throw "port " + d.name + " of " + name + " is not in the model's symbol table (verilate with --public-flat-rw)";
        // This has to come before the verilatedSignalC is built, because its constructor already
        // asks for the storage and has its bytes copied.
        if (!signal->heldAsBits())
            throw "port " + d.name + " of " + name + " is a string, or of another type that the binding cannot carry";
        binding::portSignalC port;
        port.name = d.name;
        port.path = path + "/" + d.name;
        port.direction = static_cast<binding::portDirection>(d.direction);
        // What the function drives into an input must reach the variable its parent connects to it.
        std::optional<modelSignalC> driver;
        if (!d.refusal.empty()) {
            port.cannotDrive = d.refusal;
        } else if (!d.driverScope.empty() && (d.driverScope != scope || d.driverName != d.name)) {
            driver = modelSignalC::find(simulator.context(), d.driverScope, d.driverName, d.driverName);
            if (!driver || !driver->storedAs(*signal)) {
                port.cannotDrive = "is connected to " + d.driverName +
                                   (driver ? ", which is stored otherwise than the port (another width or type)"
                                           : ", which is not in the model's symbol table") +
                                   ", so a value driven into it would never reach the design";
                // The port can still be read, so only its driver is dropped. It must not be passed
                // on: verilatedSignalC pairs an array's elements with the driver's by index, which
                // needs equal dimensions.
                driver.reset();
            }
        }
        // The kind filled in from the symbol table above is a placeholder, so it is withheld here
        // and a real top-level port is recognised by its mark instead.
        const binding::signalKind kind = kindOf(*signal, kindsKnown ? std::optional(d.kind) : std::nullopt);
        port.signal = std::make_unique<verilatedSignalC>(simulator, *signal, kind, std::move(driver));
        ports.push_back(std::move(port));
    }
    return ports;
}

// For the instance tb.dut, sub.clk is first sought as clk in tb.dut.sub, then as clk in sub. In
// each pass a signal wins over a scope of the same name, and a scope found in the first pass
// throws at once, so the second is not tried. Null means that the name is malformed or that
// neither pass found anything.
std::unique_ptr<binding::signalC> verilatedInstanceC::findSignal(const std::string& signalName) {
    std::vector<std::string> parts = nameComponents(signalName);
    if (parts.empty())
        return nullptr;
    const std::string leaf = parts.back();
    parts.pop_back();
    // Inside the instance first (clk, sub.clk), then as a full hierarchical name.
    for (const bool inside : {true, false}) {
        std::vector<std::string> where = inside ? components : std::vector<std::string>{};
        where.insert(where.end(), parts.begin(), parts.end());
        const std::string shown = inside ? name + "." + signalName : signalName;
        if (!where.empty())
            if (auto signal = signalIn(scopeName(where), leaf, shown))
                return signal;
        // A name of one part may still be a top instance's.
        where.push_back(leaf);
        if (scopeOf(simulator.context(), scopeName(where)) != nullptr)
            throw binding::notASignal(shown);
    }
    return nullptr;
}

}  // namespace tresso::verilator
