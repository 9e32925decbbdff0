// stdLogicPortC: std_logic scalars and arrays, one byte per element in "UX01ZWLH-" order.
#pragma once

#include "porttypes/port_type.h"

namespace vindar {

// Values are positions in the IEEE 1164 std_ulogic enumeration; in Zelmar they are a character
// array of the port's dimensions holding one of "UX01ZWLH-" per element.
class stdLogicPortC : public portTypeC {
public:
    explicit stdLogicPortC(channelC& channel);

    std::int32_t readDefinition() override;
    zxArray* toHost() override;
    void fromHost(const zxArray* array) override;
    zxArray* describe() const override;
};

}  // namespace vindar
