// timePortC: HDL time ports, 64-bit counts of the simulator's time unit on the wire.
#pragma once

#include "porttypes/port_type.h"

namespace vindar {

// In Zelmar a time is either seconds (double) or the same count of time units (int64), by the time
// type of the client; a returned array may be either, whatever that type is.
class timePortC : public portTypeC {
public:
    timePortC(channelC& channel, bool asInt64);

    std::int32_t readDefinition() override;
    zxArray* toHost() override;
    void fromHost(const zxArray* array) override;
    zxArray* describe() const override;

    // Seconds per time unit: 10 to the exponent of the definition.
    double timeScale() const { return tscale; }
    bool showsInt64() const { return asInt64; }

    // 10 to the power exponent, the nearest double (1e-9 exactly as the literal 1e-9 reads).
    static double scaleOf(int exponent);
    // A quotient of seconds by the time scale as a count of time units: the nearest integer, halves
    // away from zero (2.5 gives 3, -2.5 gives -3). Quotients beyond the 64-bit range give the
    // nearest end of it, NaN gives 0.
    static std::int64_t roundToTimeUnits(double quotient);

private:
    double tscale = 1.0;
    bool asInt64;
};

}  // namespace vindar
