// enum8PortC: the one-byte enumeration definition.
#include "porttypes/enum8_port.h"

#include "transport/channel.h"

namespace vindar {

enum8PortC::enum8PortC(channelC& channel) : enumPortC(registerEnum8, 1, channel) {}

std::int32_t enum8PortC::readDefinition() {
    const std::int32_t id = channel.readInt();
    readName();
    const std::int32_t low = channel.readUChar();
    std::int32_t high = channel.readUChar();
    if (high == 0)
        high = 256;
    channel.readUChar();  // reserved; its value means nothing to us
    readLabels(low, high);
    readDims();
    return id;
}

}  // namespace vindar
