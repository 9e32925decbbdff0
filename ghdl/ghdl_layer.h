// ghdlLayerC: the GHDL layer of the binding core: the bindings the VHDL package declares, their
// bridged ports and links, and the start of every binding once the design has come up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vpi_user.h>

#include "binding/binding.h"
#include "binding/session.h"
#include "ghdl/bridged_port.h"
#include "ghdl/ghdl_simulator.h"

namespace tresso::ghdl {

// A link's value names its binding: the low 16 bits are the binding's index. Until the bindings
// start, the high bits are a mark that the start-up looks for among the design's integer signals,
// since VHDL gives a bridge no way to name its link's own path. Wake-ups count in the high bits.
inline constexpr std::int32_t linkMark = 0x5A3C0000;
inline constexpr std::size_t maxBindings = 0x10000;

// Runs on the simulator's one thread: in the package's foreign calls (during elaboration and in the
// bridges' processes) and in VPI callbacks.
class ghdlLayerC {
public:
    static ghdlLayerC& instance();

    // A zelmartb or zelmarcp, while the design elaborates: answers the link's first value.
    std::int32_t bind(const std::string& instance, const std::string& function, binding::bindingC::role how,
                      const std::string& options);
    // nozelmartb: link -1 ends every binding.
    void unbind(std::int32_t link);
    // A bridge, when its process first runs: answers the port's handle, or -1 after a failure (the
    // bridge then ends the run).
    // dims 0 is a single value, 1 a vector of outer elements, 2 a matrix of outer rows of inner.
    std::int32_t addPort(std::int32_t link, const std::string& name, vhdlKind kind, bridgeWay way, int dims,
                         std::int32_t outer, std::int32_t inner, std::int32_t left, std::int32_t right);
    void addLabel(std::int32_t link, const std::string& name, std::int32_t position, const std::string& label);
    // The port behind a handle from addPort; nullptr for one that is not.
    bridgedPortC* port(std::int32_t handle);
    int exitCode() const { return simulator.exitCode(); }

    // Wakes the bridges of one binding (after a call gave them values), or of all.
    void ring(std::size_t binding);
    void ringAll();
    // Changes one link, so that another delta cycle follows in this time step.
    void ringAny();
    // Runs the port's watchers once the processes of this delta cycle have all run: a change of the
    // port's link, made now, is seen in the next delta's update phase, before any process runs.
    void afterThisDelta(bridgedPortC& port);

    // What the instance adapters see.
    std::vector<bridgedPortC*> portsOf(std::size_t binding);
    bridgedPortC* portByFullName(const std::string& name);
    const std::string& instanceName(std::size_t binding) const { return bindings[binding].instance; }
    binding::simulatorC& simulatorOf() { return simulator; }

private:
    struct declaredC {
        std::string instance;  // "tb.dut"
        std::string function;
        binding::bindingC::role how;
        std::string options;
        vpiHandle link = nullptr;  // found at the start
        std::int32_t wakeCount = 0;
        bool unbound = false;  // by a nozelmartb before the bindings started
        std::vector<std::string> copies;  // other signals found with the link's value
    };

    ghdlLayerC();
    // Fails the run over a misuse found before the bindings start: printed at once, and the bridge
    // that asked ends the simulation.
    void refuse(const std::string& text);
    void askForStart();
    void start();
    void findLinks(vpiHandle scope);
    std::size_t bindingOf(std::int32_t link) const;  // maxBindings when the value names none

    ghdlSimulatorC simulator;
    binding::sessionC session;
    std::vector<declaredC> bindings;
    std::vector<std::unique_ptr<bridgedPortC>> ports;
    struct labelC {
        std::size_t binding;
        std::string port;
        std::int32_t position;
        std::string label;
    };
    std::vector<labelC> labels;  // given before their port's bridge may have run
    std::vector<bridgedPortC*> changedPorts;  // in this delta, with watchers to run after it
    void linkChanged();
    std::vector<binding::callbackPtr> linkWatches;  // one per link, for the whole run
    binding::callbackPtr startCallback;
    bool started = false;
};

}  // namespace tresso::ghdl
