// The system tasks $zelmartb, $zelmarcp and $nozelmartb, and the module's start-up table.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <vpi_user.h>

#include "binding/session.h"
#include "vpi/icarus_simulator.h"
#include "vpi/vpi_instance.h"
#include "vpi/vpi_signal.h"

namespace tresso::vpi {

namespace {

using binding::bindingC;
using binding::sessionC;

icarusSimulatorC& simulator() {
    static icarusSimulatorC only;
    return only;
}

// The one session of this simulator process, destroyed when the simulator unloads the module.
sessionC& session() {
    static sessionC only(simulator());
    return only;
}

// The arguments of the running system task call.
std::vector<vpiHandle> arguments() {
    std::vector<vpiHandle> list;
    vpiHandle call = vpi_handle(vpiSysTfCall, nullptr);
    vpiHandle iterator = vpi_iterate(vpiArgument, call);
    while (vpiHandle arg = iterator != nullptr ? vpi_scan(iterator) : nullptr)
        list.push_back(arg);
    return list;
}

std::string textOf(vpiHandle arg) {
    s_vpi_value value{};
    value.format = vpiStringVal;
    vpi_get_value(arg, &value);
    return value.value.str != nullptr ? value.value.str : "";
}

bool isInstance(vpiHandle arg) { return arg != nullptr && vpi_get(vpiType, arg) == vpiModule; }

PLI_INT32 bindCall(PLI_BYTE8* roleData) {
    const auto how = roleData != nullptr ? bindingC::role::component : bindingC::role::testBench;
    const char* task = how == bindingC::role::component ? "$zelmarcp" : "$zelmartb";
    const std::vector<vpiHandle> args = arguments();
    if (args.size() < 2 || args.size() > 3 || !isInstance(args[0])) {
        session().fail(sessionC::exitBadUse, std::string("usage: ") + task +
                                                            "(instance, \"function\" [, \"options\"])");
        return 0;
    }
    const std::string function = textOf(args[1]);
    if (function.empty()) {
        session().fail(sessionC::exitBadUse, std::string(task) + ": the function name is empty");
        return 0;
    }
    session().bind(std::make_unique<vpiInstanceC>(args[0]), function, how, args.size() == 3 ? textOf(args[2]) : "");
    return 0;
}

PLI_INT32 unbindCall(PLI_BYTE8*) {
    const std::vector<vpiHandle> args = arguments();
    if (args.size() > 1 || (args.size() == 1 && !isInstance(args[0]))) {
        session().fail(sessionC::exitBadUse, "usage: $nozelmartb [(instance)]");
        return 0;
    }
    if (args.empty()) {
        session().unbind(nullptr);
    } else {
        const std::string name = copyString(vpiFullName, args[0]);
        session().unbind(&name);
    }
    return 0;
}

PLI_INT32 simulationEnded(p_cb_data) {
    session().close();
    simulator().ended();
    return 0;
}

// GHDL loads a VPI module too, but VHDL can never call a system task: the run would end with exit 0
// having bound nothing. Such a run is refused at its start, with where to look instead; GHDL has no
// way for a module to set its exit code, so the process ends here.
PLI_INT32 simulationStarts(p_cb_data) {
    s_vpi_vlog_info info{};
    if (vpi_get_vlog_info(&info) == 0 || info.product == nullptr || std::string(info.product).rfind("GHDL", 0) != 0)
        return 0;
    vpi_printf(const_cast<PLI_BYTE8*>("tresso: bad use: tresso.vpi binds through Verilog system tasks, which VHDL "
                                      "cannot call; in GHDL, bind with the VHDL package tresso.zelmar and "
                                      "libtresso-ghdl.so (docs/ghdl.md)\n"));
    std::fflush(stdout);
    std::exit(sessionC::exitBadUse);
}

// The compiler loads this module too, to learn the task names: registering is all that happens here.
// The connection waits for the first binding, in the simulator.
void registerTasks() {
    static char component[] = "component";
    s_vpi_systf_data tasks[] = {
        {vpiSysTask, 0, const_cast<PLI_BYTE8*>("$zelmartb"), bindCall, nullptr, nullptr, nullptr},
        {vpiSysTask, 0, const_cast<PLI_BYTE8*>("$zelmarcp"), bindCall, nullptr, nullptr, component},
        {vpiSysTask, 0, const_cast<PLI_BYTE8*>("$nozelmartb"), unbindCall, nullptr, nullptr, nullptr},
    };
    for (s_vpi_systf_data& task : tasks)
        vpi_register_systf(&task);

    s_cb_data start{};
    start.reason = cbStartOfSimulation;
    start.cb_rtn = simulationStarts;
    vpi_register_cb(&start);

    s_cb_data end{};
    end.reason = cbEndOfSimulation;
    end.cb_rtn = simulationEnded;
    vpi_register_cb(&end);
}

}  // namespace

}  // namespace tresso::vpi

extern "C" {
__attribute__((visibility("default"))) void (*vlog_startup_routines[])() = {tresso::vpi::registerTasks, nullptr};
}
