// enum32PortC: the 32-bit enumeration definition.
#include "porttypes/enum32_port.h"

#include "transport/channel.h"

namespace vindar {

enum32PortC::enum32PortC(channelC& channel) : enumPortC(registerEnum32, 4, channel) {}

std::int32_t enum32PortC::readDefinition() {
    const std::int32_t id = channel.readInt();
    readName();
    const std::int32_t low = channel.readInt();
    const std::int32_t high = channel.readInt();
    channel.readInt();  // reserved; its value means nothing to us
    readLabels(low, high);
    readDims();
    return id;
}

}  // namespace vindar
