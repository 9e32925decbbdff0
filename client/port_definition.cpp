// portDefinitionC: value sizes and the wire form of a port registration.
#include "client/port_definition.h"

#include <limits>

#include "transport/channel.h"

namespace tresso {

namespace {

// The length goes first as 32 bits, then the bytes with no terminator, so an empty text is a zero
// length alone. A text too long for that prefix is refused before any of it is written.
void writeText(vindar::channelC& channel, const std::string& text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::string("Text too long to send: ") + std::to_string(text.size()) + " bytes";
    channel.writeUInt(static_cast<std::uint32_t>(text.size()));
    channel.writeBytes(text.data(), static_cast<std::uint32_t>(text.size()));
}

bool fitsByte(std::int32_t value) { return value >= 0 && value <= 255; }

}  // namespace

// Multiplies the dimensions: {4, 8} gives 32 elements, and a port without dimensions counts as
// one.
std::uint32_t portDefinitionC::count() const {
    std::uint32_t n = 1;
    for (std::int32_t d : dims)
        n *= static_cast<std::uint32_t>(d);
    return n;
}

// Bytes of one element, not of the whole port. The throw at the end is reached only by a kind
// outside the enumeration.
std::uint32_t portDefinitionC::width() const {
    switch (kind) {
        case portKind::enum8:
        case portKind::stdLogic:
        case portKind::charLiteral:
            return 1;
        case portKind::enum32:
        case portKind::integer:
            return 4;
        case portKind::real:
        case portKind::time:
            return 8;
    }
    throw std::string("Unknown port kind ") + std::to_string(static_cast<int>(kind));
}

std::uint64_t portDefinitionC::announcedLiterals() const {
    // 64 bits, so that the full int32 range of an enum32 can be counted without overflow.
    std::int64_t top = high;
    // A high of 0 stands for 256, which the byte on the wire cannot hold: low 1 and high 0
    // announce 256 labels.
    if (kind == portKind::enum8 && high == 0)
        top = 256;
    if (kind != portKind::enum8 && kind != portKind::enum32 && kind != portKind::charLiteral)
        return 0;
    // A range that runs backwards is empty, not an error here; write() then accepts it only with
    // an empty list.
    return top < low ? 0 : static_cast<std::uint64_t>(top - low + 1);
}

// The checks on dimensions, bounds and counts come before the first byte, so a definition they
// refuse leaves no partial registration in the channel.
void portDefinitionC::write(vindar::channelC& channel) const {
    const std::string which = "Port " + std::to_string(id) + ": ";
    if (dims.size() > std::numeric_limits<std::uint16_t>::max())
        throw which + "more than 65535 dimensions";
    // These two kinds send their bounds as single bytes, where the casts below would silently cut
    // a larger value. An enum32 sends full integers and needs no such check.
    if (kind == portKind::charLiteral || kind == portKind::enum8) {
        if (!fitsByte(low) || !fitsByte(high) || !fitsByte(reserved))
            throw which + "literal bounds must lie in 0 to 255";
    }
    // The literals go out without a count of their own, so the range is all that tells how many
    // follow; a mismatch would shift every later field.
    if (kind == portKind::charLiteral && literals.size() != announcedLiterals())
        throw which + "the range announces " + std::to_string(announcedLiterals()) + " literals but " +
            std::to_string(literals.size()) + " are given";
    if ((kind == portKind::enum8 || kind == portKind::enum32) && labels.size() != announcedLiterals())
        throw which + "the range announces " + std::to_string(announcedLiterals()) + " labels but " +
            std::to_string(labels.size()) + " are given";

    channel.writeUChar(static_cast<std::uint8_t>(kind));
    channel.writeInt(id);
    if (kind == portKind::time)
        channel.writeChar(precision);
    writeText(channel, path);
    switch (kind) {
        case portKind::integer:
            channel.writeInt(left);
            channel.writeInt(right);
            break;
        case portKind::charLiteral:
            channel.writeUChar(static_cast<std::uint8_t>(low));
            channel.writeUChar(static_cast<std::uint8_t>(high));
            channel.writeUChar(static_cast<std::uint8_t>(reserved));
            channel.writeBytes(literals.data(), static_cast<std::uint32_t>(literals.size()));
            break;
        case portKind::enum8:
        case portKind::enum32:
            if (kind == portKind::enum8) {
                channel.writeUChar(static_cast<std::uint8_t>(low));
                channel.writeUChar(static_cast<std::uint8_t>(high));
                channel.writeUChar(static_cast<std::uint8_t>(reserved));
            } else {
                channel.writeInt(low);
                channel.writeInt(high);
                channel.writeInt(reserved);
            }
            for (const std::string& label : labels)
                writeText(channel, label);
            break;
        default:
            break;
    }
    // A scalar sends a count of 0 and nothing after it.
    channel.writeUShort(static_cast<std::uint16_t>(dims.size()));
    for (std::int32_t d : dims)
        channel.writeInt(d);
}

}  // namespace tresso
