// What a VPI layer gives cocotb_entry.cpp, which hands cocotb's bindings to it: its simulator and
// its instances, as the core sees them.
#pragma once

#include <memory>

#include <vpi_user.h>

#include "binding/simulator.h"

namespace tresso::vpi {

std::unique_ptr<binding::simulatorC> cocotbSimulator();
// The instance behind module, a handle of type vpiModule.
std::unique_ptr<binding::instanceC> cocotbInstance(vpiHandle module);

}  // namespace tresso::vpi
