// boundPortC: one port of a bound instance, between its simulator signal and its wire values.
#include "binding/bound_port.h"

#include <algorithm>
#include <tuple>

#include "binding/logic_values.h"

namespace tresso::binding {

namespace {

// Each port carries values between one simulator signal and the bytes sent to or received from the
// function. The constructor settles the wire type once, and definition, read and write each switch
// on it, so a change to one type's layout has to be made in all three. discover builds the ports
// of an instance and then checks the option names against them. Enumerations travel as literal
// positions and logic as one code per bit. write checks integers and literal positions before it
// touches the signal.
bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The elements of an array of numbers: the product of its dimensions, one without any.
std::size_t elementsOf(const signalC& signal) {
    std::size_t count = 1;
    for (std::int32_t length : signal.dimensions())
        count *= static_cast<std::size_t>(std::max(length, 0));
    return count;
}

template <typename valueT, typename makeT>
std::vector<std::uint8_t> bytesOfAll(const std::vector<valueT>& values, makeT bytesOf) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() * sizeof(valueT));
    for (const valueT& value : values) {
        const std::vector<std::uint8_t> one = bytesOf(value);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

}  // namespace

boundPortC::boundPortC(portSignalC p, const bindingOptionsC& options, const instanceC& instance) : port(std::move(p)) {
    const signalC& signal = *port.signal;
    const int size = signal.width();
    parts = signal.elements();
    if (parts.empty())
        parts = {port.signal.get()};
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
    // An array's own dimensions come first, outermost first, as the HDL declares them; each
    // element's own dimension (a vector's bits) follows.
    def.dims = port.signal->arrayDims();
    auto appendOwnDimensions = [&](const std::vector<std::int32_t>& own) {
        def.dims.insert(def.dims.end(), own.begin(), own.end());
    };
    switch (type) {
        case portKind::stdLogic:
            if (port.signal->isVector())
                def.dims.push_back(port.signal->width());
            break;
        case portKind::integer:
            std::tie(def.left, def.right) = port.signal->bounds();
            appendOwnDimensions(port.signal->dimensions());
            break;
        case portKind::real:
            appendOwnDimensions(port.signal->dimensions());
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
            // A GHDL array of enumerations has dimensions of its own; a Verilog vector its width.
            if (!port.signal->dimensions().empty())
                appendOwnDimensions(port.signal->dimensions());
            else if (port.signal->isVector())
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

std::vector<std::uint8_t> boundPortC::read() const {
    if (parts.size() == 1 && parts[0] == port.signal.get())
        return readOne(*port.signal);
    std::vector<std::uint8_t> bytes;
    for (const signalC* part : parts) {
        const std::vector<std::uint8_t> one = readOne(*part);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

void boundPortC::write(std::span<const std::uint8_t> bytes) const {
    // The client library has checked the size: the same number of bytes for every element.
    const std::size_t each = bytes.size() / parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i)
        writeOne(*parts[i], bytes.subspan(i * each, each));
}

std::vector<std::uint8_t> boundPortC::readOne(const signalC& signal) const {
    switch (type) {
        case portKind::real: {
            std::vector<double> values(elementsOf(signal));
            signal.readReals(values);
            return bytesOfAll(values, realBytes);
        }
        case portKind::integer: {
            std::vector<std::int32_t> values(elementsOf(signal));
            signal.readIntegers(values);
            return bytesOfAll(values, integerBytes);
        }
        case portKind::time:
            return timeBytes(signal.readInteger());
        case portKind::enum8:
        case portKind::enum32:
        case portKind::charLiteral: {
            std::vector<std::int32_t> indices(static_cast<std::size_t>(signal.width()));
            signal.readIndices(indices);
            if (type != portKind::enum32)
                return std::vector<std::uint8_t>(indices.begin(), indices.end());
            return bytesOfAll(indices, integerBytes);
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
        case portKind::real: {
            // The client library has checked the size: one double per element.
            std::vector<double> values(bytes.size() / 8);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = realOfBytes(bytes.subspan(8 * i, 8));
            signal.writeReals(values);
            break;
        }
        case portKind::integer: {
            std::vector<std::int32_t> values(bytes.size() / 4);
            const auto [left, right] = signal.bounds();
            for (std::size_t i = 0; i < values.size(); ++i) {
                values[i] = integerOfBytes(bytes.subspan(4 * i, 4));
                if (values[i] < std::min(left, right) || values[i] > std::max(left, right))
                    throw "port " + port.name + " cannot hold " + std::to_string(values[i]) +
                        ", outside its range " + std::to_string(left) + (left <= right ? " to " : " downto ") +
                        std::to_string(right);
            }
            signal.writeIntegers(values);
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

}  // namespace tresso::binding
