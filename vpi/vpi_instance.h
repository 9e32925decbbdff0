// vpiInstanceC: a module instance of an Icarus design, its ports and the signals named from it.
#pragma once

#include <vpi_user.h>

#include "binding/simulator.h"

namespace tresso::vpi {

class vpiInstanceC : public binding::instanceC {
public:
    // module: a vpiModule handle.
    explicit vpiInstanceC(vpiHandle module) : module(module) {}

    std::string fullName() const override;
    int timeUnit() const override;
    std::vector<binding::portSignalC> ports() override;
    std::unique_ptr<binding::signalC> findSignal(const std::string& name) override;

private:
    vpiHandle module;
};

}  // namespace tresso::vpi
