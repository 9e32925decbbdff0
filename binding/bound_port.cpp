// boundPortC: one port of a bound instance, between its simulator signal and its wire values.
#include "binding/bound_port.h"

#include <algorithm>

#include "binding/logic_values.h"

namespace tresso::binding {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

boundPortC::boundPortC(portSignalC p, const bindingOptionsC& options, int unit) : port(std::move(p)), timeUnit(unit) {
    const signalC& signal = *port.signal;
    const int size = signal.width();
    if (signal.kind() == signalKind::real) {
        type = portKind::real;
    } else if (signal.kind() == signalKind::integer || listed(options.integerPorts, port.name)) {
        if (size != 32)
            throw "port " + port.name + " is named by -integer but has " + std::to_string(size) + " bits";
        type = portKind::integer;
    } else if (signal.kind() == signalKind::time || listed(options.timePorts, port.name)) {
        if (size != 64)
            throw "port " + port.name + " is named by -time but has " + std::to_string(size) + " bits";
        type = portKind::time;
    } else {
        if (size < 1)
            throw "port " + port.name + " has no bits";
        type = portKind::stdLogic;
    }
}

std::vector<boundPortC> boundPortC::discover(instanceC& instance, const bindingOptionsC& options) {
    std::vector<boundPortC> ports;
    const int unit = instance.timeUnit();
    for (portSignalC& p : instance.ports())
        ports.emplace_back(std::move(p), options, unit);
    auto check = [&](const std::vector<std::string>& names, const char* option) {
        for (const std::string& name : names)
            if (std::none_of(ports.begin(), ports.end(), [&](const boundPortC& p) { return p.name() == name; }))
                throw std::string(option) + " " + name + ": the instance has no such port";
    };
    check(options.integerPorts, "-integer");
    check(options.timePorts, "-time");
    return ports;
}

portDefinitionC boundPortC::definition(std::int32_t id) const {
    portDefinitionC def{.kind = type, .id = id, .path = port.path};
    switch (type) {
        case portKind::stdLogic:
            if (port.signal->isVector())
                def.dims = {port.signal->width()};
            break;
        case portKind::integer:
            def.left = -2147483647 - 1;
            def.right = 2147483647;
            break;
        case portKind::time:
            def.precision = static_cast<std::int8_t>(timeUnit);
            break;
        default:
            break;
    }
    return def;
}

std::vector<std::uint8_t> boundPortC::read() const {
    const signalC& signal = *port.signal;
    switch (type) {
        case portKind::real:
            return realBytes(signal.readReal());
        case portKind::integer:
            return integerBytes(static_cast<std::int32_t>(static_cast<std::uint32_t>(signal.readInteger())));
        case portKind::time:
            return timeBytes(signal.readInteger());
        default: {
            std::vector<std::uint8_t> codes(static_cast<std::size_t>(signal.width()));
            signal.readLogic(codes);
            return codes;
        }
    }
}

void boundPortC::write(std::span<const std::uint8_t> bytes) const {
    signalC& signal = *port.signal;
    switch (type) {
        case portKind::real:
            signal.writeReal(realOfBytes(bytes));
            break;
        case portKind::integer:
            signal.writeInteger(integerOfBytes(bytes));
            break;
        case portKind::time:
            signal.writeInteger(timeOfBytes(bytes));
            break;
        default: {
            // The client library has checked the size; a code outside the table is taken as X.
            std::vector<std::uint8_t> codes(bytes.begin(), bytes.end());
            codes.resize(static_cast<std::size_t>(signal.width()), codeX);
            for (std::uint8_t& code : codes)
                code = knownCode(code);
            signal.writeLogic(codes);
            break;
        }
    }
}

}  // namespace tresso::binding
