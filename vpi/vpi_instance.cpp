// vpiInstanceC: a module instance of an Icarus design, its ports and the signals named from it.
#include "vpi/vpi_instance.h"

#include <algorithm>

#include "vpi/vpi_signal.h"

namespace tresso::vpi {

using binding::portDirection;

std::string vpiInstanceC::fullName() const { return copyString(vpiFullName, module); }

int vpiInstanceC::timeUnit() const { return vpi_get(vpiTimeUnit, module); }

std::vector<binding::portSignalC> vpiInstanceC::ports() {
    std::vector<binding::portSignalC> ports;
    vpiHandle iterator = vpi_iterate(vpiPort, module);
    // The simulator frees an iterator that has run to its end; one left early is freed here.
    struct iteratorGuardC {
        vpiHandle& handle;
        ~iteratorGuardC() {
            if (handle != nullptr)
                vpi_free_object(handle);
        }
    } guard{iterator};
    while (vpiHandle port = iterator != nullptr ? vpi_scan(iterator) : nullptr) {
        binding::portSignalC p;
        p.name = copyString(vpiName, port);
        const int direction = vpi_get(vpiDirection, port);
        // The simulator gives no connection handles for a port, but the port's own signal is found
        // by its name inside the instance.
        vpiHandle handle = vpi_handle_by_name(const_cast<PLI_BYTE8*>(p.name.c_str()), module);
        if (handle == nullptr)
            throw "port " + p.name + " of " + fullName() + " has no signal of its own";
        if (direction != vpiInput && direction != vpiOutput && direction != vpiInout)
            throw "port " + p.name + " has no direction the binding knows";
        p.direction = static_cast<portDirection>(direction);
        p.path = "/" + copyString(vpiFullName, handle);
        std::replace(p.path.begin() + 1, p.path.end(), '.', '/');
        p.signal = vpiSignalC::of(handle);
        if (p.signal == nullptr)
            throw "port " + p.name + " is a " + copyString(vpiType, handle) + ", which the binding cannot carry";
        ports.push_back(std::move(p));
    }
    iterator = nullptr;  // ran to its end
    return ports;
}

std::unique_ptr<binding::signalC> vpiInstanceC::findSignal(const std::string& name) {
    // Relative to the instance first (its own clock port), then as a full name from the top.
    vpiHandle h = vpi_handle_by_name(const_cast<PLI_BYTE8*>(name.c_str()), module);
    if (h == nullptr)
        h = vpi_handle_by_name(const_cast<PLI_BYTE8*>(name.c_str()), nullptr);
    if (h == nullptr)
        return nullptr;
    auto signal = vpiSignalC::of(h);
    if (signal == nullptr)
        throw copyString(vpiFullName, h) + " is a " + copyString(vpiType, h) + ", not a signal";
    return signal;
}

}  // namespace tresso::vpi
