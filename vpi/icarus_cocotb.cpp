// Icarus's simulator and module instances for the bindings that a cocotb test hands to tresso.vpi.
#include "vpi/cocotb_layer.h"
#include "vpi/icarus_simulator.h"
#include "vpi/vpi_instance.h"

namespace tresso::vpi {

std::unique_ptr<binding::simulatorC> cocotbSimulator() { return std::make_unique<icarusSimulatorC>(); }

std::unique_ptr<binding::instanceC> cocotbInstance(vpiHandle module) { return std::make_unique<vpiInstanceC>(module); }

}  // namespace tresso::vpi
