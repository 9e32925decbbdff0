// boundPortC: one port of a bound instance, between its simulator signal and its wire values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <vpi_user.h>

#include "client/port_definition.h"
#include "vpi/binding_options.h"

namespace tresso::vpi {

class boundPortC {
public:
    enum class directionKind { input = 1, output = 2, inout = 3 };

    // The ports of a module instance in declaration order, each reached through its own signal.
    // Throws a text for a port the binding cannot carry.
    static std::vector<boundPortC> discover(vpiHandle instance, const bindingOptionsC& options, int timeUnit);

    // The registration of this port under id, its path with "/" between the levels so that the
    // server's leaf name is the port's own name.
    portDefinitionC definition(std::int32_t id) const;

    // The signal's present value as wire bytes of the port's type.
    std::vector<std::uint8_t> read() const;
    // Drives the signal with wire bytes at once (vpiNoDelay); value-change callbacks may run inside.
    void write(std::span<const std::uint8_t> bytes) const;

    const std::string& name() const { return portName; }
    directionKind direction() const { return dir; }
    portKind kind() const { return type; }

private:
    vpiHandle signal = nullptr;
    std::string portName;
    std::string path;
    directionKind dir = directionKind::input;
    portKind type = portKind::stdLogic;
    int size = 1;       // bits of a std_logic port
    bool vector = false;  // declared with a range, so registered with one dimension
    int timeUnit = 0;   // time ports: the instance's time unit, which its time values count
};

}  // namespace tresso::vpi
