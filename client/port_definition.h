// portDefinitionC: one HDL port as the simulator registers it, and the width of its values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/message_codes.h"

namespace vindar {
class channelC;
}

namespace tresso {

// The registration code of each port type (transport/message_codes.h); it is also the first byte of
// the registration message.
enum class portKind : std::uint8_t {
    enum8 = vindar::registerEnum8,
    enum32 = vindar::registerEnum32,
    real = vindar::registerReal,
    integer = vindar::registerInteger,
    time = vindar::registerTime,
    stdLogic = vindar::registerStdLogic,
    charLiteral = vindar::registerCharLiteral,
};

// Holds everything a registration sends, so that the client can later read and check value payloads
// of the right size. Fields that a kind does not use stay at their defaults and are not sent.
struct portDefinitionC {
    portKind kind = portKind::stdLogic;
    std::int32_t id = 0;
    std::string path{};             // the full path name, such as /top/dut/clk
    std::vector<std::int32_t> dims{};  // in wire order; none for a scalar
    std::int32_t left = 0;          // integer: the bounds of the subtype
    std::int32_t right = 0;
    std::int8_t precision = 0;      // time: power of ten of the time unit in seconds
    std::int32_t low = 0;           // character literal, enumerations: the literal index range
    std::int32_t high = 0;          // enum8: 0 stands for 256
    std::int32_t reserved = 0;      // the field after high, which the server ignores
    std::string literals{};         // character literal: the character of each index, low to high
    std::vector<std::string> labels{};  // enumerations: the label of each index, low to high

    // Number of value elements: the product of dims as an unsigned 32-bit number, 1 without dims.
    // The server computes it the same way, so both agree on every payload's size.
    std::uint32_t count() const;
    // Bytes per value element on the wire.
    std::uint32_t width() const;
    // Bytes of one value payload.
    std::uint64_t valueBytes() const { return std::uint64_t{count()} * width(); }
    // How many literals or labels the index range announces; 0 for the other kinds.
    std::uint64_t announcedLiterals() const;

    // Queues the registration message (code byte and definition). Throws a text when the definition
    // cannot be sent as it stands (a literal count that differs from the range, a value out of the
    // range of its wire field), because the server would then read the following bytes out of step.
    void write(vindar::channelC& channel) const;
};

}  // namespace tresso
