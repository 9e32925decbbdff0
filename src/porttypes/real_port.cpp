// realPortC: the real port type and its conversions from any real integer or float array.
#include "porttypes/real_port.h"

#include <cstring>

#include "transport/channel.h"

namespace vindar {

namespace {

template <typename T>
void widenEach(const zxArray* array, std::uint32_t count, std::uint8_t* out) {
    const T* in = static_cast<const T*>(zxGetData(array));
    for (std::uint32_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(in[i]);
        std::memcpy(out + 8 * i, &v, 8);
    }
}

}  // namespace

realPortC::realPortC(channelC& channel) : portTypeC(registerReal, 8, channel) {}

std::int32_t realPortC::readDefinition() {
    const std::int32_t id = channel.readInt();
    readName();
    readDims();
    return id;
}

zxArray* realPortC::toHost() { return copyValuesToHost(zxDOUBLE_CLASS); }

// Numeric first, then complex, then the element count, then the class: the order decides the
// message a user sees, and every test precedes the first stored element.
void realPortC::fromHost(const zxArray* array) {
    if (!zxIsNumeric(array))
        throw std::string("Elements of REAL type require numeric values");
    if (zxIsComplex(array))
        throw std::string("Complex elements are not supported");
    checkCount(array);
    std::uint8_t* out = values.data();
    const std::uint32_t n = count();
    switch (zxGetClassID(array)) {
    case zxDOUBLE_CLASS:
        if (n > 0)
            std::memcpy(out, zxGetData(array), 8u * n);
        break;
    case zxSINGLE_CLASS: widenEach<float>(array, n, out); break;
    case zxINT8_CLASS: widenEach<std::int8_t>(array, n, out); break;
    case zxUINT8_CLASS: widenEach<std::uint8_t>(array, n, out); break;
    case zxINT16_CLASS: widenEach<std::int16_t>(array, n, out); break;
    case zxUINT16_CLASS: widenEach<std::uint16_t>(array, n, out); break;
    case zxINT32_CLASS: widenEach<std::int32_t>(array, n, out); break;
    case zxUINT32_CLASS: widenEach<std::uint32_t>(array, n, out); break;
    default: throw std::string("Elements of REAL type require integer or float values");
    }
    isChanged = true;
}

zxArray* realPortC::describe() const {
    zxArray* description = makeDescription({"type", "size"}, "real");
    zxSetFieldByNumber(description, 0, 1, sizeVector());
    return description;
}

}  // namespace vindar
