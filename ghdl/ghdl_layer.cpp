// ghdlLayerC: the GHDL layer of the binding core: the bindings the VHDL package declares, their
// bridged ports and links, and the start of every binding once the design has come up.
#include "ghdl/ghdl_layer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "vpi_common/vpi_callbacks.h"

namespace tresso::ghdl {

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An instance as the test bench names it: its 'path_name (":tb:dut:") or a dotted name ("tb.dut").
// VHDL names know no case, and GHDL shows them in lower case.
std::string dottedName(const std::string& given) {
    std::string name = lower(given);
    std::replace(name.begin(), name.end(), ':', '.');
    const auto first = name.find_first_not_of('.');
    if (first == std::string::npos)
        return "";
    const auto last = name.find_last_not_of('.');
    return name.substr(first, last - first + 1);
}

// The core's view of one binding: its bridged ports are the instance's ports.
class vhdlInstanceC : public binding::instanceC {
public:
    vhdlInstanceC(ghdlLayerC& l, std::size_t b, binding::bindingC::role r) : layer(l), index(b), how(r) {}

    std::string fullName() const override { return layer.instanceName(index); }
    int timeUnit() const override { return layer.simulatorOf().precision(); }

    std::vector<binding::portSignalC> ports() override {
        std::vector<binding::portSignalC> found;
        std::string path = "/" + fullName();
        std::replace(path.begin(), path.end(), '.', '/');
        for (bridgedPortC* port : layer.portsOf(index)) {
            if (port->kind() == vhdlKind::enumeration) {
                const auto& labels = port->labels();
                if (labels.empty())
                    throw "port " + port->name() + " is an enumeration without labels (give them with zelmar_label)";
                for (std::size_t i = 0; i < labels.size(); ++i)
                    if (labels[i].empty())
                        throw "port " + port->name() + " has no label for position " + std::to_string(i) +
                            " (give one zelmar_label for each literal of its type)";
            }
            binding::portSignalC p;
            p.name = port->name();
            p.path = path + "/" + port->name();
            p.direction = directionOf(port->way());
            p.signal = port->signal();
            found.push_back(std::move(p));
        }
        if (found.empty())
            throw std::string("no bridge carries a port of it (zelmar_reads, zelmar_drives and the others, with "
                              "the binding's link)");
        return found;
    }

    std::unique_ptr<binding::signalC> findSignal(const std::string& name) override {
        const std::string wanted = lower(name);
        bridgedPortC* port = nullptr;
        for (bridgedPortC* p : layer.portsOf(index))
            if (p->name() == wanted)
                port = p;
        if (port == nullptr)
            port = layer.portByFullName(dottedName(wanted));
        if (port == nullptr)
            return nullptr;
        // A port the function only drives changes after a call, never before one.
        if (port->way() == bridgeWay::drives)
            throw "port " + port->name() + " is driven by the function; a trigger must be a port it reads";
        return port->signal();
    }

private:
    // A bridge says which way the function sees its port; the core thinks in the instance's own
    // directions, which the role turns around.
    binding::portDirection directionOf(bridgeWay way) const {
        if (way == bridgeWay::both)
            return binding::portDirection::inout;
        const bool toFunction = way == bridgeWay::reads;
        if (how == binding::bindingC::role::testBench)
            return toFunction ? binding::portDirection::output : binding::portDirection::input;
        return toFunction ? binding::portDirection::input : binding::portDirection::output;
    }

    ghdlLayerC& layer;
    std::size_t index;
    binding::bindingC::role how;
};

std::string fullName(vpiHandle signal) {
    // GHDL answers into a buffer it reuses, so the text is copied at once.
    const char* name = vpi_get_str(vpiFullName, signal);
    return name != nullptr ? name : "?";
}

}  // namespace

ghdlLayerC& ghdlLayerC::instance() {
    // Never destroyed: GHDL may still run a callback that names it while the process exits.
    static ghdlLayerC* layer = new ghdlLayerC;
    return *layer;
}

ghdlLayerC::ghdlLayerC() : simulator([this] { ringAll(); }, [this] { ringAny(); }), session(simulator) {}

std::size_t ghdlLayerC::bindingOf(std::int32_t link) const {
    const auto index = static_cast<std::size_t>(static_cast<std::uint32_t>(link) & 0xFFFF);
    return index < bindings.size() ? index : maxBindings;
}

std::int32_t ghdlLayerC::bind(const std::string& instance, const std::string& function, binding::bindingC::role how,
                              const std::string& options) {
    if (bindings.size() >= maxBindings) {
        refuse("bad use: more than " + std::to_string(maxBindings) + " bindings");
        return -1;
    }
    declaredC d;
    d.instance = dottedName(instance);
    d.function = function;
    d.how = how;
    d.options = options;
    bindings.push_back(std::move(d));
    // A binding whose bridges are all missing must still start, to be refused.
    askForStart();
    if (bindings.back().instance.empty())
        refuse("bad use: zelmartb and zelmarcp need the instance's name ('path_name), not '" + instance + "'");
    if (function.empty())
        refuse("bad use: the function name for " + bindings.back().instance + " is empty");
    return linkMark | static_cast<std::int32_t>(bindings.size() - 1);
}

void ghdlLayerC::refuse(const std::string& text) { session.fail(binding::sessionC::exitBadUse, text); }

std::int32_t ghdlLayerC::addPort(std::int32_t link, const std::string& name, vhdlKind kind, bridgeWay way, int dims,
                                 std::int32_t outer, std::int32_t inner, std::int32_t left, std::int32_t right) {
    askForStart();
    const std::size_t b = bindingOf(link);
    const std::string portName = lower(name);
    if (b == maxBindings || (link & ~0xFFFF) != linkMark) {
        refuse("bad use: the link given to the bridge of " + portName +
               " was not made by zelmartb or zelmarcp (declare it as signal L : zelmar_link := zelmarcp(...))");
        return -1;
    }
    if (started) {
        refuse("bad use: the bridge of " + portName + " in " + bindings[b].instance +
               " ran after the bindings started; bridges are concurrent statements");
        return -1;
    }
    if (portName.empty()) {
        refuse("bad use: a bridge in " + bindings[b].instance + " names no port");
        return -1;
    }
    std::vector<std::int32_t> shape;
    if (dims >= 1)
        shape.push_back(outer);
    if (dims == 2)
        shape.push_back(inner);
    // The values of one port are sent whole at each call; the server takes up to 1 GiB of them.
    constexpr std::int64_t maxElements = std::int64_t{1} << 27;
    if (dims < 0 || dims > 2 || outer < 0 || inner < 0 || std::int64_t{outer} * inner > maxElements) {
        refuse("bad use: port " + portName + " of " + bindings[b].instance + " has " + std::to_string(outer) +
               (dims == 2 ? " by " + std::to_string(inner) : std::string()) + " elements; a port carries up to " +
               std::to_string(maxElements));
        return -1;
    }
    for (const auto& p : ports)
        if (p->binding() == b && p->name() == portName) {
            refuse("bad use: port " + portName + " of " + bindings[b].instance + " has two bridges");
            return -1;
        }
    ports.push_back(std::make_unique<bridgedPortC>(*this, b, portName, kind, way, std::move(shape), left, right));
    return static_cast<std::int32_t>(ports.size() - 1);
}

void ghdlLayerC::addLabel(std::int32_t link, const std::string& name, std::int32_t position, const std::string& label) {
    askForStart();
    const std::size_t b = bindingOf(link);
    if (b == maxBindings || (link & ~0xFFFF) != linkMark || started) {
        refuse("bad use: a zelmar_label for " + lower(name) + " names no binding that is still starting");
        return;
    }
    // Positions come from 'pos, so they are small; a bound keeps a broken call from allocating much.
    if (position < 0 || position >= (1 << 20)) {
        refuse("bad use: zelmar_label for " + lower(name) + " gives position " + std::to_string(position));
        return;
    }
    labels.push_back({b, lower(name), position, label});
}

bridgedPortC* ghdlLayerC::port(std::int32_t handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= ports.size())
        return nullptr;
    return ports[static_cast<std::size_t>(handle)].get();
}

std::vector<bridgedPortC*> ghdlLayerC::portsOf(std::size_t binding) {
    std::vector<bridgedPortC*> found;
    for (const auto& p : ports)
        if (p->binding() == binding)
            found.push_back(p.get());
    return found;
}

bridgedPortC* ghdlLayerC::portByFullName(const std::string& name) {
    for (const auto& p : ports)
        if (bindings[p->binding()].instance + "." + p->name() == name)
            return p.get();
    return nullptr;
}

void ghdlLayerC::askForStart() {
    if (startCallback || started)
        return;
    // Every bridge registers when its process first runs; once the design's processes have all run
    // up to their first wait, the read-write phase of time 0 starts the bindings.
    startCallback = simulator.atReadWrite([this] { start(); });
    static s_cb_data end{};
    end.reason = cbEndOfSimulation;
    end.cb_rtn = [](p_cb_data) -> PLI_INT32 {
        ghdlLayerC& layer = ghdlLayerC::instance();
        layer.simulator.ended();
        layer.session.close();
        return 0;
    };
    vpi_register_cb(&end);
}

void ghdlLayerC::findLinks(vpiHandle scope) {
    if (vpiHandle nets = vpi_iterate(vpiNet, scope)) {
        while (vpiHandle net = vpi_scan(nets)) {
            if (vpi_get(vpiSize, net) != 32)
                continue;
            s_vpi_value value{};
            value.format = vpiIntVal;
            vpi_get_value(net, &value);
            const std::int32_t v = value.value.integer;
            if ((v & ~0xFFFF) != linkMark)
                continue;
            const std::size_t b = bindingOf(v);
            if (b == maxBindings)
                continue;
            // A second signal with the same value is a copy of the link (an assignment from it):
            // which one the bridges wait on cannot be told, and waking the wrong one would leave the
            // function's values unapplied.
            if (bindings[b].link != nullptr)
                bindings[b].copies.push_back(fullName(net));
            else
                bindings[b].link = net;
        }
    }
    if (vpiHandle scopes = vpi_iterate(vpiInternalScope, scope))
        while (vpiHandle inner = vpi_scan(scopes))
            findLinks(inner);
}

void ghdlLayerC::start() {
    startCallback.reset();
    started = true;
    // A failure while the design elaborated is ended by the bridges as they register; without a
    // bridge that saw it, it is ended now.
    if (!session.alive()) {
        ringAll();
        return;
    }
    if (vpiHandle tops = vpi_iterate(vpiModule, nullptr))
        while (vpiHandle top = vpi_scan(tops))
            findLinks(top);
    for (const labelC& l : labels) {
        bridgedPortC* port = nullptr;
        for (bridgedPortC* p : portsOf(l.binding))
            if (p->name() == l.port)
                port = p;
        if (port == nullptr || port->kind() != vhdlKind::enumeration) {
            refuse("bad use: zelmar_label names " + l.port + ", which no zelmar_reads_enum or zelmar_drives_enum of " +
                   bindings[l.binding].instance + " carries");
            return;
        }
        auto& list = port->labels();
        if (list.size() <= static_cast<std::size_t>(l.position))
            list.resize(static_cast<std::size_t>(l.position) + 1);
        list[static_cast<std::size_t>(l.position)] = l.label;
    }
    for (std::size_t b = 0; b < bindings.size(); ++b) {
        if (bindings[b].link == nullptr) {
            refuse("bad use: the link of the binding of " + bindings[b].instance +
                   " is not among the design's signals (declare it in an architecture, not a package)");
            return;
        }
        if (!bindings[b].copies.empty()) {
            refuse("bad use: the link of the binding of " + bindings[b].instance + " (" + fullName(bindings[b].link) +
                   ") is copied to " + bindings[b].copies.front() + "; hand the bridges the link itself");
            return;
        }
        linkWatches.push_back(vpicommon::valueChange(bindings[b].link, [this] { linkChanged(); }));
    }
    for (std::size_t b = 0; b < bindings.size() && session.alive(); ++b)
        if (!bindings[b].unbound)
            session.bind(std::make_unique<vhdlInstanceC>(*this, b, bindings[b].how), bindings[b].function,
                         bindings[b].how, bindings[b].options);
}

void ghdlLayerC::unbind(std::int32_t link) {
    const std::size_t b = link == -1 ? maxBindings : bindingOf(link);
    if (link != -1 && b == maxBindings) {
        refuse("bad use: nozelmartb was given a signal that is no binding's link");
        return;
    }
    // At time 0 a process may end a binding before the bindings have started: it never starts.
    if (!started) {
        for (std::size_t i = 0; i < bindings.size(); ++i)
            if (link == -1 || i == b)
                bindings[i].unbound = true;
        return;
    }
    session.unbind(link == -1 ? nullptr : &bindings[b].instance);
}

void ghdlLayerC::afterThisDelta(bridgedPortC& port) {
    if (std::find(changedPorts.begin(), changedPorts.end(), &port) != changedPorts.end())
        return;
    changedPorts.push_back(&port);
    ring(port.binding());
}

void ghdlLayerC::linkChanged() {
    // Watchers may change ports and ask for more; what they add waits for the next delta.
    const std::vector<bridgedPortC*> changed = std::move(changedPorts);
    changedPorts.clear();
    for (bridgedPortC* port : changed)
        port->runWatchers();
}

void ghdlLayerC::ring(std::size_t binding) {
    declaredC& d = bindings[binding];
    if (d.link == nullptr)
        return;
    // A new value every time, or two wake-ups in one phase could leave the value as it was.
    d.wakeCount = d.wakeCount % 0x7FFF + 1;
    s_vpi_value value{};
    value.format = vpiIntVal;
    value.value.integer = (d.wakeCount << 16) | static_cast<std::int32_t>(binding);
    vpi_put_value(d.link, &value, nullptr, vpiNoDelay);
}

void ghdlLayerC::ringAny() {
    for (std::size_t b = 0; b < bindings.size(); ++b)
        if (bindings[b].link != nullptr) {
            ring(b);
            return;
        }
}

void ghdlLayerC::ringAll() {
    bool rung = false;
    for (std::size_t b = 0; b < bindings.size(); ++b)
        if (bindings[b].link != nullptr) {
            ring(b);
            rung = rung || !portsOf(b).empty();
        }
    // Before the bindings start, the bridges look at the exit code themselves as they register. After
    // it, a run whose links were never found, or whose bindings have no bridge to wake, has nobody
    // left to end it but the process itself.
    if (!rung && started) {
        std::fflush(stdout);
        std::exit(simulator.exitCode());
    }
}

}  // namespace tresso::ghdl
