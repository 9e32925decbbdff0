// portValueC: the values of one port as they crossed the wire, with readers for each port type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/port_definition.h"

namespace tresso {

// The raw payload of one port value message, tagged with the kind of the port it belongs to. The
// readers check that the kind fits, so a test cannot quietly read an integer port as reals.
struct portValueC {
    std::int32_t id = 0;
    portKind kind = portKind::stdLogic;
    std::vector<std::uint8_t> bytes;

    // std_logic: one character of "UX01ZWLH-" per element; a byte outside the table shows as '?'.
    std::string stdLogic() const;
    std::vector<std::int32_t> integers() const;
    std::vector<double> reals() const;
    // time: counts of the simulator's time unit.
    std::vector<std::int64_t> times() const;
    // Character literal and enumerations: the literal index of each element.
    std::vector<std::int32_t> indices() const;
};

}  // namespace tresso
