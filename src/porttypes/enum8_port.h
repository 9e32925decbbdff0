// enum8PortC: enumerations whose values travel as one byte each.
#pragma once

#include "porttypes/enum_port.h"

namespace vindar {

// The one-byte definition carries its bounds as bytes; a high bound of 0 stands for 256.
class enum8PortC : public enumPortC {
public:
    explicit enum8PortC(channelC& channel);

    std::int32_t readDefinition() override;
};

}  // namespace vindar
