// timePortC: the time port type, seconds or time-unit counts in Zelmar.
#include "porttypes/time_port.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "transport/channel.h"

namespace vindar {

timePortC::timePortC(channelC& channel, bool asInt64)
    : portTypeC(registerTime, 8, channel), asInt64(asInt64) {}

// Parsing the decimal form gives the correctly rounded power of ten; repeated multiplication by 10
// or 0.1 would drift by an ulp or more for the larger exponents.
double timePortC::scaleOf(int exponent) {
    const std::string text = "1e" + std::to_string(exponent);
    return std::strtod(text.c_str(), nullptr);
}

// Rounding with std::round is exact: adding 0.5 and truncating would round 0.49999999999999994 up
// and, above 2^52, turn odd counts into the next even one.
std::int64_t timePortC::roundToTimeUnits(double quotient) {
    if (std::isnan(quotient))
        return 0;
    const double rounded = std::round(quotient);
    if (rounded >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (rounded < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

std::int32_t timePortC::readDefinition() {
    const std::int32_t id = channel.readInt();
    tscale = scaleOf(channel.readChar());
    readName();
    readDims();
    return id;
}

// Counts of time units already are what an int64 host array holds; seconds need the scale.
zxArray* timePortC::toHost() {
    if (asInt64)
        return copyValuesToHost(zxINT64_CLASS);
    requireValues();
    zxArray* array = shapedHostArray(zxDOUBLE_CLASS);
    if (count() == 0)
        return array;
    double* seconds = static_cast<double*>(hostData);
    for (std::uint32_t i = 0; i < count(); ++i) {
        std::int64_t units;
        std::memcpy(&units, values.data() + 8 * i, 8);
        seconds[i] = static_cast<double>(units) * tscale;
    }
    return array;
}

void timePortC::fromHost(const zxArray* array) {
    if (zxIsNumeric(array) && zxIsComplex(array))
        throw std::string("Complex elements are not supported");
    checkCount(array);
    const std::uint32_t n = count();
    switch (zxGetClassID(array)) {
    case zxINT64_CLASS:
        if (n > 0)
            std::memcpy(values.data(), zxGetData(array), 8u * n);
        break;
    case zxDOUBLE_CLASS: {
        const double* seconds = static_cast<const double*>(zxGetData(array));
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::int64_t units = roundToTimeUnits(seconds[i] / tscale);
            std::memcpy(values.data() + 8 * i, &units, 8);
        }
        break;
    }
    default:
        throw std::string("Time conversion error - limited to types DOUBLE(in seconds) or INT64() ");
    }
    isChanged = true;
}

zxArray* timePortC::describe() const {
    zxArray* description = makeDescription({"type", "size"}, "time");
    zxSetFieldByNumber(description, 0, 1, sizeVector());
    return description;
}

}  // namespace vindar
