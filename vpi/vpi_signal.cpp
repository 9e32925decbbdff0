// vpiSignalC: a net or variable of an Icarus design, read and written through VPI.
#include "vpi/vpi_signal.h"

#include <vector>

#include "binding/logic_values.h"

namespace tresso::vpi {

using binding::signalKind;

std::string copyString(PLI_INT32 property, vpiHandle handle) {
    const char* text = vpi_get_str(property, handle);
    return text != nullptr ? text : "";
}

std::unique_ptr<vpiSignalC> vpiSignalC::of(vpiHandle handle) {
    if (handle == nullptr)
        return nullptr;
    signalKind kind;
    switch (vpi_get(vpiType, handle)) {
        case vpiNet:
        case vpiReg:
            kind = signalKind::logic;
            break;
        case vpiIntegerVar:
            kind = signalKind::integer;
            break;
        case vpiTimeVar:
            kind = signalKind::time;
            break;
        case vpiRealVar:
            kind = signalKind::real;
            break;
        default:
            return nullptr;
    }
    const int width = kind == signalKind::real ? 1 : vpi_get(vpiSize, handle);
    const bool vector = kind == signalKind::logic && vpi_get(vpiVector, handle) != 0;
    return std::unique_ptr<vpiSignalC>(new vpiSignalC(handle, kind, width, vector));
}

void vpiSignalC::readLogic(std::span<std::uint8_t> codes) const {
    s_vpi_value value{};
    value.format = vpiVectorVal;
    vpi_get_value(signal, &value);
    // Element 0 is the leftmost bit, the vector value's bit 0 the rightmost.
    for (int i = 0; i < size; ++i) {
        const int bit = size - 1 - i;
        const s_vpi_vecval& word = value.value.vector[bit / 32];
        codes[std::size_t(i)] = binding::codeOfBit({(word.aval >> (bit % 32)) & 1, (word.bval >> (bit % 32)) & 1});
    }
}

void vpiSignalC::writeLogic(std::span<const std::uint8_t> codes) {
    std::vector<s_vpi_vecval> words(std::size_t((size + 31) / 32), s_vpi_vecval{0, 0});
    for (int i = 0; i < size; ++i) {
        const int bit = size - 1 - i;
        const binding::fourStateBitC b = binding::bitOfCode(codes[std::size_t(i)]);
        words[std::size_t(bit / 32)].aval |= PLI_INT32(std::uint32_t(b.aval) << (bit % 32));
        words[std::size_t(bit / 32)].bval |= PLI_INT32(std::uint32_t(b.bval) << (bit % 32));
    }
    s_vpi_value value{};
    value.format = vpiVectorVal;
    value.value.vector = words.data();
    put(value);
}

std::int64_t vpiSignalC::readInteger() const {
    // As bits, so that an unknown or floating bit reads as 0 whatever the signal is; the time value
    // forms would abort this simulator on a signal.
    s_vpi_value value{};
    value.format = vpiVectorVal;
    vpi_get_value(signal, &value);
    const s_vpi_vecval* words = value.value.vector;
    std::uint64_t v = std::uint32_t(words[0].aval & ~words[0].bval);
    if (size > 32)
        v |= std::uint64_t(std::uint32_t(words[1].aval & ~words[1].bval)) << 32;
    return static_cast<std::int64_t>(v);
}

void vpiSignalC::writeInteger(std::int64_t v) {
    s_vpi_value value{};
    s_vpi_vecval words[2] = {{PLI_INT32(std::uint32_t(v)), 0}, {PLI_INT32(std::uint32_t(std::uint64_t(v) >> 32)), 0}};
    if (size <= 32) {
        value.format = vpiIntVal;
        value.value.integer = PLI_INT32(v);
    } else {
        value.format = vpiVectorVal;
        value.value.vector = words;
    }
    put(value);
}

double vpiSignalC::readReal() const {
    s_vpi_value value{};
    value.format = vpiRealVal;
    vpi_get_value(signal, &value);
    return value.value.real;
}

void vpiSignalC::writeReal(double v) {
    s_vpi_value value{};
    value.format = vpiRealVal;
    value.value.real = v;
    put(value);
}

std::uint8_t vpiSignalC::edgeCode() const {
    s_vpi_value value{};
    value.format = vpiVectorVal;
    vpi_get_value(signal, &value);
    const s_vpi_vecval& word = value.value.vector[0];
    return binding::codeOfBit({word.aval & 1, word.bval & 1});
}

void vpiSignalC::put(s_vpi_value& value) {
    // At once: the value is applied in the step of the call that gave it.
    vpi_put_value(signal, &value, nullptr, vpiNoDelay);
}

}  // namespace tresso::vpi
