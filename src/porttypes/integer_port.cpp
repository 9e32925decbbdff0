// integerPortC: the integer port type and its conversions from any real integer or float array.
#include "porttypes/integer_port.h"

#include <cmath>
#include <cstring>

#include "transport/channel.h"

namespace vindar {

namespace {

template <typename T>
void convertEach(const zxArray* array, std::uint32_t count, std::uint8_t* out,
                 std::int32_t (*convert)(T)) {
    const T* in = static_cast<const T*>(zxGetData(array));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t v = convert(in[i]);
        std::memcpy(out + 4 * i, &v, 4);
    }
}

template <typename T>
std::int32_t widen(T v) {
    return static_cast<std::int32_t>(v);
}

}  // namespace

integerPortC::integerPortC(channelC& channel) : portTypeC(registerInteger, 4, channel) {}

std::int32_t integerPortC::fromDouble(double value) {
    if (!std::isfinite(value))
        return 0;
    // fmod is exact, so this is the truncated value modulo 2^32 for any magnitude; within the
    // 64-bit range it equals the low half of the 64-bit truncation.
    double low = std::fmod(std::trunc(value), 4294967296.0);
    if (low < 0)
        low += 4294967296.0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(low));
}

std::int32_t integerPortC::readDefinition() {
    const std::int32_t id = channel.readInt();
    readName();
    left = channel.readInt();
    right = channel.readInt();
    readDims();
    return id;
}

zxArray* integerPortC::toHost() { return copyValuesToHost(zxINT32_CLASS); }

// The tests come in this order because it decides which message a user sees: complex first, then the
// element count, then the class. All of them come before the first element is stored.
void integerPortC::fromHost(const zxArray* array) {
    if (zxIsNumeric(array) && zxIsComplex(array))
        throw std::string("Integer conversion error: Complex values are not supported");
    checkCount(array);
    std::uint8_t* out = values.data();
    const std::uint32_t n = count();
    switch (zxGetClassID(array)) {
    case zxDOUBLE_CLASS: convertEach<double>(array, n, out, fromDouble); break;
    case zxSINGLE_CLASS:
        convertEach<float>(array, n, out, [](float v) { return fromDouble(v); });
        break;
    case zxINT8_CLASS: convertEach<std::int8_t>(array, n, out, widen<std::int8_t>); break;
    case zxUINT8_CLASS: convertEach<std::uint8_t>(array, n, out, widen<std::uint8_t>); break;
    case zxINT16_CLASS: convertEach<std::int16_t>(array, n, out, widen<std::int16_t>); break;
    case zxUINT16_CLASS: convertEach<std::uint16_t>(array, n, out, widen<std::uint16_t>); break;
    case zxINT32_CLASS: convertEach<std::int32_t>(array, n, out, widen<std::int32_t>); break;
    // Bit for bit: values from 2^31 up become negative, as the same 32 bits in the HDL.
    case zxUINT32_CLASS: convertEach<std::uint32_t>(array, n, out, widen<std::uint32_t>); break;
    default: throw std::string("Elements of INTEGER type require integer or float values");
    }
    isChanged = true;
}

zxArray* integerPortC::describe() const {
    zxArray* description = makeDescription({"type", "left", "right", "size"}, "integer");
    zxSetFieldByNumber(description, 0, 1, zxCreateDoubleScalar(left));
    zxSetFieldByNumber(description, 0, 2, zxCreateDoubleScalar(right));
    zxSetFieldByNumber(description, 0, 3, sizeVector());
    return description;
}

}  // namespace vindar
