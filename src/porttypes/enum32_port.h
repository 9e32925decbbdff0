// enum32PortC: enumerations whose values travel as 32-bit signed integers.
#pragma once

#include "porttypes/enum_port.h"

namespace vindar {

class enum32PortC : public enumPortC {
public:
    explicit enum32PortC(channelC& channel);

    std::int32_t readDefinition() override;
};

}  // namespace vindar
