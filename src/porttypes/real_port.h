// realPortC: HDL real ports, IEEE 754 doubles on the wire and in Zelmar.
#pragma once

#include "porttypes/port_type.h"

namespace vindar {

class realPortC : public portTypeC {
public:
    explicit realPortC(channelC& channel);

    std::int32_t readDefinition() override;
    zxArray* toHost() override;
    void fromHost(const zxArray* array) override;
    zxArray* describe() const override;
};

}  // namespace vindar
