// The entry points through which a cocotb test hands a binding to tresso.vpi: the Python package
// sets the binding up with the same options as $zelmarcp and $zelmartb, and from then on the
// samples, calls and writes run here, in the simulator's own callbacks, as in a Verilog bench.
//
// One file for every VPI layer that carries cocotb's bindings (tresso.vpi under Icarus,
// tresso-ghdl.vpi under GHDL): each gives its simulator and instances (cocotb_layer.h).
//
// A cocotb simulation runs many tests, and a failure fails the running test, not the simulation: a
// session that failed tells the Python side through its notice and is replaced by a fresh one at
// the next binding.
#include <memory>
#include <string>
#include <vector>

#include <vpi_user.h>

#include "binding/session.h"
#include "vpi/cocotb_layer.h"
#include "vpi_common/vpi_callbacks.h"

namespace tresso::vpi {

namespace {

using noticeFn = void (*)(int exitCode, const char* text);

// The layer's simulator as the core sees it, except that the end of a run is told to the Python side
// instead of ending the simulation, and its text goes with it rather than to the console.
class cocotbSimulatorC : public tresso::binding::simulatorC {
public:
    std::int64_t now() override { return layer->now(); }
    int precision() override { return layer->precision(); }
    tresso::binding::callbackPtr onChange(tresso::binding::signalC& signal, std::function<void()> run) override {
        return layer->onChange(signal, std::move(run));
    }
    tresso::binding::callbackPtr atReadWrite(std::function<void()> run) override {
        return layer->atReadWrite(std::move(run));
    }
    tresso::binding::callbackPtr after(std::int64_t ticks, std::function<void()> run) override {
        return layer->after(ticks, std::move(run));
    }
    void print(const std::string& line) override {
        if (over)
            layer->print(line);  // a later text, after the failure that ended the session
        else
            text = line.rfind("tresso: ", 0) == 0 ? line.substr(8) : line;
    }
    void finish(int code) override {
        if (over)
            return;
        over = true;
        exitCode = code;
        // Inside a bind too: a session that a refused binding ends ends its other bindings as well.
        if (notice != nullptr)
            notice(exitCode, text.c_str());
    }

    std::unique_ptr<tresso::binding::simulatorC> layer = cocotbSimulator();
    std::string text;
    int exitCode = 0;
    bool over = false;
    noticeFn notice = nullptr;
};

struct cocotbSessionC {
    cocotbSimulatorC simulator;
    binding::sessionC session{simulator};
};

// Every session made, the failed ones kept: their stopped bindings may still be named by callbacks
// the simulator has queued.
std::vector<std::unique_ptr<cocotbSessionC>>& sessions() {
    static std::vector<std::unique_ptr<cocotbSessionC>> all;
    return all;
}

PLI_INT32 simulationEnded(p_cb_data) {
    for (auto& s : sessions()) {
        s->session.close();
    }
    vpicommon::simulationEnded();
    return 0;
}

cocotbSessionC& liveSession() {
    auto& all = sessions();
    if (all.empty()) {
        s_cb_data end{};
        end.reason = cbEndOfSimulation;
        end.cb_rtn = simulationEnded;
        vpi_register_cb(&end);
    }
    if (all.empty() || all.back()->simulator.over)
        all.push_back(std::make_unique<cocotbSessionC>());
    return *all.back();
}

std::string lastText;

}  // namespace

}  // namespace tresso::vpi

using namespace tresso::vpi;

extern "C" {

// Binds the module instance of this full name to the Zelmar function, as $zelmarcp (component
// nonzero) or $zelmartb does with these options. Answers 0, or the exit code with which a Verilog
// bench would have ended, its text in tresso_cocotb_text(). A failure that ends the session (in this
// bind, or later in the simulator's callback that met it) calls notice with the code and text, once.
__attribute__((visibility("default"))) int tresso_cocotb_bind(const char* instance, const char* function,
                                                              int component, const char* options,
                                                              noticeFn notice) {
    const std::string name = instance != nullptr ? instance : "";
    vpiHandle module = vpi_handle_by_name(const_cast<PLI_BYTE8*>(name.c_str()), nullptr);
    if (module == nullptr || vpi_get(vpiType, module) != vpiModule) {
        lastText = name + " is no instance of this design";
        return tresso::binding::sessionC::exitBadUse;
    }
    if (function == nullptr || *function == '\0') {
        lastText = "the function name is empty";
        return tresso::binding::sessionC::exitBadUse;
    }
    cocotbSessionC& s = liveSession();
    s.simulator.notice = notice;
    s.session.bind(cocotbInstance(module), function,
                   component != 0 ? tresso::binding::bindingC::role::component
                                  : tresso::binding::bindingC::role::testBench,
                   options != nullptr ? options : "");
    if (!s.simulator.over)
        return 0;
    lastText = s.simulator.text;
    return s.simulator.exitCode;
}

// The text of the last refused binding.
__attribute__((visibility("default"))) const char* tresso_cocotb_text() { return lastText.c_str(); }

// Ends the binding of the instance of this full name; the connection closes with the last binding.
__attribute__((visibility("default"))) void tresso_cocotb_unbind(const char* instance) {
    const std::string name = instance != nullptr ? instance : "";
    if (!sessions().empty() && !sessions().back()->simulator.over)
        sessions().back()->session.unbind(&name);
}

// The calls that the latest binding of the instance of this full name made, -1 when there is none.
__attribute__((visibility("default"))) long long tresso_cocotb_calls(const char* instance) {
    const std::string name = instance != nullptr ? instance : "";
    for (auto s = sessions().rbegin(); s != sessions().rend(); ++s)
        if (const long long made = (*s)->session.calls(name); made >= 0)
            return made;
    return -1;
}
}
