// boundPortC: one port of a bound instance, between its simulator signal and its wire values.
#include "binding/bound_port.h"

#include <algorithm>
#include <tuple>

#include "binding/logic_values.h"

namespace tresso::binding {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

boundPortC::boundPortC(portSignalC p, const bindingOptionsC& options, const instanceC& instance) : port(std::move(p)) {
    const signalC& signal = *port.signal;
    if (!signal.arrayDims().empty())
        elements = port.signal->elements();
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
        timeUnit = instance.timeUnit();
    } else if (signal.kind() == signalKind::enumeration || signal.kind() == signalKind::characters) {
        const std::size_t count = signal.literals().size();
        if (count == 0)
            throw "port " + port.name + " is an enumeration without literals";
        if (signal.kind() == signalKind::characters) {
            if (count > 256)
                throw "port " + port.name + " has more than 256 character literals";
            type = portKind::charLiteral;
        } else {
            // One byte holds up to 256 positions; a larger type travels in 32 bits.
            type = count <= 256 ? portKind::enum8 : portKind::enum32;
        }
    } else {
        if (size < 1)
            throw "port " + port.name + " has no bits";
        type = portKind::stdLogic;
    }
}

std::vector<boundPortC> boundPortC::discover(instanceC& instance, const bindingOptionsC& options) {
    std::vector<boundPortC> ports;
    for (portSignalC& p : instance.ports())
        ports.emplace_back(std::move(p), options, instance);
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
    // An array's own dimensions come first, outermost first; an element's range, if it has one, last.
    def.dims = port.signal->arrayDims();
    switch (type) {
        case portKind::stdLogic:
            if (port.signal->isVector())
                def.dims.push_back(port.signal->width());
            break;
        case portKind::integer:
            std::tie(def.left, def.right) = port.signal->bounds();
            break;
        case portKind::enum8:
        case portKind::enum32:
        case portKind::charLiteral: {
            const std::vector<std::string> literals = port.signal->literals();
            def.low = 0;
            def.high = static_cast<std::int32_t>(literals.size()) - 1;
            if (type == portKind::charLiteral)
                for (const std::string& c : literals)
                    def.literals += c.empty() ? '\0' : c[0];
            else
                def.labels = literals;
            if (port.signal->isVector())
                def.dims.push_back(port.signal->width());
            break;
        }
        case portKind::time:
            def.precision = static_cast<std::int8_t>(timeUnit);
            break;
        default:
            break;
    }
    return def;
}

std::vector<std::uint8_t> boundPortC::readOne(const signalC& signal) const {
    switch (type) {
        case portKind::real:
            return realBytes(signal.readReal());
        case portKind::integer:
            return integerBytes(static_cast<std::int32_t>(static_cast<std::uint32_t>(signal.readInteger())));
        case portKind::time:
            return timeBytes(signal.readInteger());
        case portKind::enum8:
        case portKind::enum32:
        case portKind::charLiteral: {
            std::vector<std::int32_t> indices(static_cast<std::size_t>(signal.width()));
            signal.readIndices(indices);
            if (type != portKind::enum32)
                return std::vector<std::uint8_t>(indices.begin(), indices.end());
            std::vector<std::uint8_t> bytes;
            for (std::int32_t index : indices) {
                const std::vector<std::uint8_t> one = integerBytes(index);
                bytes.insert(bytes.end(), one.begin(), one.end());
            }
            return bytes;
        }
        default: {
            std::vector<std::uint8_t> codes(static_cast<std::size_t>(signal.width()));
            signal.readLogic(codes);
            return codes;
        }
    }
}

void boundPortC::writeOne(signalC& signal, std::span<const std::uint8_t> bytes) const {
    switch (type) {
        case portKind::real:
            signal.writeReal(realOfBytes(bytes));
            break;
        case portKind::integer: {
            const std::int32_t value = integerOfBytes(bytes);
            const auto [left, right] = signal.bounds();
            if (value < std::min(left, right) || value > std::max(left, right))
                throw "port " + port.name + " cannot hold " + std::to_string(value) + ", outside its range " +
                    std::to_string(left) + (left <= right ? " to " : " downto ") + std::to_string(right);
            signal.writeInteger(value);
            break;
        }
        case portKind::enum8:
        case portKind::enum32:
        case portKind::charLiteral: {
            const std::size_t width = type == portKind::enum32 ? 4 : 1;
            const std::size_t count = signal.literals().size();
            std::vector<std::int32_t> indices(bytes.size() / width);
            for (std::size_t i = 0; i < indices.size(); ++i) {
                indices[i] = width == 4 ? integerOfBytes(bytes.subspan(4 * i, 4)) : std::int32_t(bytes[i]);
                // The server only answers the literals it was given; anything else is no value of the
                // type and must not reach the simulator.
                if (indices[i] < 0 || std::size_t(indices[i]) >= count)
                    throw "port " + port.name + " got literal position " + std::to_string(indices[i]) +
                        ", but its type has " + std::to_string(count) + " literals";
            }
            signal.writeIndices(indices);
            break;
        }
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

std::vector<std::uint8_t> boundPortC::read() const {
    if (elements.empty())
        return readOne(*port.signal);
    std::vector<std::uint8_t> bytes;
    for (const auto& element : elements) {
        const std::vector<std::uint8_t> one = readOne(*element);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

void boundPortC::write(std::span<const std::uint8_t> bytes) const {
    if (elements.empty()) {
        writeOne(*port.signal, bytes);
        return;
    }
    // The client library has checked the size: every element has its share.
    const std::size_t each = bytes.size() / elements.size();
    for (std::size_t i = 0; i < elements.size(); ++i)
        writeOne(*elements[i], bytes.subspan(i * each, each));
}

}  // namespace tresso::binding
