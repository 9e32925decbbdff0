// boundPortC: one port of a bound instance, between its simulator signal and its wire values.
#include "vpi/bound_port.h"

#include <algorithm>
#include <cstring>

namespace tresso::vpi {

namespace {

// std_logic codes are positions in "UX01ZWLH-". The simulator's bits are (aval, bval) pairs:
// 0 = (0,0), 1 = (1,0), z = (0,1), x = (1,1).
constexpr std::uint8_t codeX = 1, code0 = 2, code1 = 3, codeZ = 4;

std::uint8_t codeOfBit(int aval, int bval) {
    static constexpr std::uint8_t codes[2][2] = {{code0, codeZ}, {code1, codeX}};
    return codes[aval][bval];
}

// The strength a Verilog net cannot hold is dropped: W and - become x, L and H their strong values;
// a byte outside the table becomes x too.
void bitOfCode(std::uint8_t code, int& aval, int& bval) {
    static constexpr int table[9][2] = {{1, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 0}, {1, 1}};
    const int* bits = code < 9 ? table[code] : table[codeX];
    aval = bits[0];
    bval = bits[1];
}

std::string copyString(PLI_INT32 property, vpiHandle handle) {
    // The simulator answers into a buffer it reuses, so the text is copied at once.
    const char* text = vpi_get_str(property, handle);
    return text != nullptr ? text : "";
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<boundPortC> boundPortC::discover(vpiHandle instance, const bindingOptionsC& options, int timeUnit) {
    std::vector<boundPortC> ports;
    vpiHandle iterator = vpi_iterate(vpiPort, instance);
    // The simulator frees an iterator that has run to its end; one left early is freed here.
    struct iteratorGuardC {
        vpiHandle& handle;
        ~iteratorGuardC() {
            if (handle != nullptr)
                vpi_free_object(handle);
        }
    } guard{iterator};
    while (vpiHandle port = iterator != nullptr ? vpi_scan(iterator) : nullptr) {
        boundPortC p;
        p.portName = copyString(vpiName, port);
        p.dir = static_cast<directionKind>(vpi_get(vpiDirection, port));
        // The simulator gives no connection handles for a port, but the port's own signal is found
        // by its name inside the instance.
        p.signal = vpi_handle_by_name(const_cast<PLI_BYTE8*>(p.portName.c_str()), instance);
        if (p.signal == nullptr)
            throw "port " + p.portName + " of " + copyString(vpiFullName, instance) + " has no signal of its own";
        if (p.dir != directionKind::input && p.dir != directionKind::output && p.dir != directionKind::inout)
            throw "port " + p.portName + " has no direction the binding knows";
        p.path = "/" + copyString(vpiFullName, p.signal);
        std::replace(p.path.begin() + 1, p.path.end(), '.', '/');
        p.size = vpi_get(vpiSize, p.signal);
        p.timeUnit = timeUnit;
        const int type = vpi_get(vpiType, p.signal);
        if (type == vpiRealVar) {
            p.type = portKind::real;
        } else if (type == vpiIntegerVar || listed(options.integerPorts, p.portName)) {
            if (p.size != 32)
                throw "port " + p.portName + " is named by -integer but has " + std::to_string(p.size) + " bits";
            p.type = portKind::integer;
        } else if (type == vpiTimeVar || listed(options.timePorts, p.portName)) {
            if (p.size != 64)
                throw "port " + p.portName + " is named by -time but has " + std::to_string(p.size) + " bits";
            p.type = portKind::time;
        } else if (type == vpiNet || type == vpiReg) {
            p.type = portKind::stdLogic;
            p.vector = vpi_get(vpiVector, p.signal) != 0;
        } else {
            throw "port " + p.portName + " is a " + copyString(vpiType, p.signal) + ", which the binding cannot carry";
        }
        ports.push_back(std::move(p));
    }
    iterator = nullptr;  // ran to its end
    for (const std::string& name : options.integerPorts)
        if (std::none_of(ports.begin(), ports.end(), [&](const boundPortC& p) { return p.portName == name; }))
            throw "-integer " + name + ": the instance has no such port";
    for (const std::string& name : options.timePorts)
        if (std::none_of(ports.begin(), ports.end(), [&](const boundPortC& p) { return p.portName == name; }))
            throw "-time " + name + ": the instance has no such port";
    return ports;
}

portDefinitionC boundPortC::definition(std::int32_t id) const {
    portDefinitionC def{.kind = type, .id = id, .path = path};
    switch (type) {
        case portKind::stdLogic:
            if (vector)
                def.dims = {size};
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
    s_vpi_value value{};
    switch (type) {
        case portKind::real: {
            value.format = vpiRealVal;
            vpi_get_value(signal, &value);
            std::vector<std::uint8_t> bytes(8);
            std::memcpy(bytes.data(), &value.value.real, 8);
            return bytes;
        }
        case portKind::integer: {
            // As bits, so that an unknown or floating bit reads as 0 whatever the signal is.
            value.format = vpiVectorVal;
            vpi_get_value(signal, &value);
            const std::uint32_t v = std::uint32_t(value.value.vector[0].aval & ~value.value.vector[0].bval);
            std::vector<std::uint8_t> bytes(4);
            std::memcpy(bytes.data(), &v, 4);
            return bytes;
        }
        case portKind::time: {
            // Read as bits: the time value forms abort this simulator on a signal. Unknown bits read as 0.
            value.format = vpiVectorVal;
            vpi_get_value(signal, &value);
            const std::uint64_t low = std::uint32_t(value.value.vector[0].aval & ~value.value.vector[0].bval);
            const std::uint64_t high = std::uint32_t(value.value.vector[1].aval & ~value.value.vector[1].bval);
            const std::uint64_t v = (high << 32) | low;
            std::vector<std::uint8_t> bytes(8);
            std::memcpy(bytes.data(), &v, 8);
            return bytes;
        }
        default: {
            value.format = vpiVectorVal;
            vpi_get_value(signal, &value);
            // Element 0 is the leftmost bit, the vector value's bit 0 the rightmost.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
            for (int i = 0; i < size; ++i) {
                const int bit = size - 1 - i;
                const s_vpi_vecval& word = value.value.vector[bit / 32];
                bytes[std::size_t(i)] = codeOfBit((word.aval >> (bit % 32)) & 1, (word.bval >> (bit % 32)) & 1);
            }
            return bytes;
        }
    }
}

void boundPortC::write(std::span<const std::uint8_t> bytes) const {
    s_vpi_value value{};
    std::vector<s_vpi_vecval> words;
    switch (type) {
        case portKind::real:
            value.format = vpiRealVal;
            std::memcpy(&value.value.real, bytes.data(), 8);
            break;
        case portKind::integer: {
            std::int32_t v;
            std::memcpy(&v, bytes.data(), 4);
            value.format = vpiIntVal;
            value.value.integer = v;
            break;
        }
        case portKind::time: {
            std::uint64_t v;
            std::memcpy(&v, bytes.data(), 8);
            words = {{PLI_INT32(std::uint32_t(v)), 0}, {PLI_INT32(std::uint32_t(v >> 32)), 0}};
            value.format = vpiVectorVal;
            value.value.vector = words.data();
            break;
        }
        default: {
            words.assign(std::size_t((size + 31) / 32), s_vpi_vecval{0, 0});
            for (int i = 0; i < size; ++i) {
                const int bit = size - 1 - i;
                int aval, bval;
                bitOfCode(bytes[std::size_t(i)], aval, bval);
                words[std::size_t(bit / 32)].aval |= PLI_INT32(std::uint32_t(aval) << (bit % 32));
                words[std::size_t(bit / 32)].bval |= PLI_INT32(std::uint32_t(bval) << (bit % 32));
            }
            value.format = vpiVectorVal;
            value.value.vector = words.data();
            break;
        }
    }
    vpi_put_value(signal, &value, nullptr, vpiNoDelay);
}

}  // namespace tresso::vpi
