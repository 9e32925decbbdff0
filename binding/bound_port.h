// boundPortC: one port of a bound instance, between its simulator signal and its wire values.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binding/binding_options.h"
#include "binding/simulator.h"
#include "client/port_definition.h"

namespace tresso::binding {

class boundPortC {
public:
    // The port type follows the signal's kind, or -integer and -time for the simulators that show
    // such ports as plain bits. Throws a text for a port that cannot be carried so.
    boundPortC(portSignalC port, const bindingOptionsC& options, const instanceC& instance);

    // The ports of an instance in declaration order; throws a text for one that cannot be carried,
    // or for an -integer or -time that names no port.
    static std::vector<boundPortC> discover(instanceC& instance, const bindingOptionsC& options);

    // The registration of this port under id.
    portDefinitionC definition(std::int32_t id) const;

    // The signal's present value as wire bytes of the port's type.
    std::vector<std::uint8_t> read() const;
    // Drives the signal with wire bytes at once; value-change callbacks may run inside.
    void write(std::span<const std::uint8_t> bytes) const;
    // The binding has ended: the port is driven no more.
    void stopDriving() const { port.signal->stopDriving(); }
    // The function is to drive this input: throws a text when the design could not see it.
    void checkDrivenInput() const {
        for (const signalC* part : parts)
            part->checkDrivenInput();
    }

    const std::string& name() const { return port.name; }
    portDirection direction() const { return port.direction; }
    portKind kind() const { return type; }
    // Why the function cannot drive the port; empty when it can.
    const std::string& cannotDrive() const { return port.cannotDrive; }

private:
    std::vector<std::uint8_t> readOne(const signalC& signal) const;
    void writeOne(signalC& signal, std::span<const std::uint8_t> bytes) const;

    portSignalC port;
    std::vector<signalC*> parts;  // what is read and written: the array's elements, or the signal
    portKind type = portKind::stdLogic;
    int timeUnit = 0;  // time ports: the instance's time unit, which its time values count
};

}  // namespace tresso::binding
