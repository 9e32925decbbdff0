// integerPortC: HDL integer ports, 32-bit signed values, shown to Zelmar as int32 arrays.
#pragma once

#include "porttypes/port_type.h"

namespace vindar {

// The bounds of the integer subtype are kept as received (a descending range has left > right) and
// serve only the description: values are never compared with them.
class integerPortC : public portTypeC {
public:
    explicit integerPortC(channelC& channel);

    std::int32_t readDefinition() override;
    zxArray* toHost() override;
    void fromHost(const zxArray* array) override;
    zxArray* describe() const override;

    std::int32_t leftBound() const { return left; }
    std::int32_t rightBound() const { return right; }

    // The 32-bit value a double stands for: truncated toward zero, then its low 32 bits, so that
    // 3000000000 wraps to -1294967296 as a 32-bit register would. The rule holds for every finite
    // double, also beyond the 64-bit range; infinities and NaN have no integer and give 0.
    static std::int32_t fromDouble(double value);

private:
    std::int32_t left = 0;
    std::int32_t right = 0;
};

}  // namespace vindar
