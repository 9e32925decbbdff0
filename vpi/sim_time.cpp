// The simulator's clock as the binding reads it: ticks of the simulation precision.
#include "vpi/sim_time.h"

#include <vpi_user.h>

namespace tresso::vpi {

std::int64_t simTimeNow() {
    s_vpi_time now{};
    now.type = vpiSimTime;
    vpi_get_time(nullptr, &now);
    return static_cast<std::int64_t>((std::uint64_t{now.high} << 32) | now.low);
}

int simPrecision() { return vpi_get(vpiTimePrecision, nullptr); }

std::string timeText(std::int64_t ticks, int precision) {
    static const char* const names[] = {"fs", "ps", "ns", "us", "ms", "s"};
    // The named unit at or below the precision; a precision such as 10ps shows as counts of 1ps.
    int exponent = precision >= 0 ? 0 : precision <= -15 ? -15 : -((-precision + 2) / 3) * 3;
    std::string digits = std::to_string(ticks);
    if (ticks != 0)
        for (int e = exponent; e < precision; ++e)
            digits += '0';
    return digits + " " + names[(exponent + 15) / 3];
}

}  // namespace tresso::vpi
