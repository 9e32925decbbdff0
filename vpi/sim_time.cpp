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
    // In the coarsest unit that shows the time exactly: 60 ns rather than 60000 ps.
    static const char* const names[] = {"fs", "ps", "ns", "us", "ms", "s"};
    if (precision < -15 || precision > 2)
        return std::to_string(ticks) + " x 1e" + std::to_string(precision) + " s";
    __int128 femto = ticks;
    for (int e = -15; e < precision; ++e)
        femto *= 10;
    int unit = 0;
    while (unit < 5 && femto % 1000 == 0 && femto != 0) {
        femto /= 1000;
        ++unit;
    }
    if (femto == 0)
        unit = (precision + 15) / 3 < 5 ? (precision + 15) / 3 : 5;
    std::string digits;
    const bool negative = femto < 0;
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-femto) : static_cast<unsigned __int128>(femto);
    do {
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return (negative ? "-" : "") + digits + " " + names[unit];
}

}  // namespace tresso::vpi
