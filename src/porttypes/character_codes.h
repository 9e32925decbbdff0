// Bulk conversions between one-byte wire values and the host's 16-bit character codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zelmar.h"

namespace vindar {

// The host character of every wire byte of a one-byte character type, and whether every entry from
// 16 upward is one and the same (std_logic's table, a character literal type of few literals): such
// a table is looked up 16 or 32 elements at a time where the processor can. Made once per type.
using hostCharTableT = std::array<zxChar, 256>;
struct widenTableC {
    hostCharTableT chars;
    bool small;
    // Low and high bytes of the first 16 entries, each XOR entry 16, the tables of the byte
    // shuffles: split once here rather than on every conversion, where a port of 32 values paid
    // more for the split than for itself.
    alignas(16) std::uint8_t low[16];
    alignas(16) std::uint8_t high[16];
};
widenTableC makeWidenTable(const hostCharTableT& chars);
// The stored byte of every 8-bit character, or -1 where the type has none.
using characterTableT = std::array<std::int16_t, 256>;

// The std_logic values in wire order, and both tables of the type: every character the type
// accepts (both cases of the letters) and the host character of every byte, a byte beyond the
// nine showing as unknownHostChar.
inline constexpr char stdLogicChars[] = "UX01ZWLH-";
extern const characterTableT stdLogicCode;
extern const widenTableC stdLogicHostChars;

// to[i] = table.chars[from[i]] for n elements, the same result whichever way it is computed.
void widenThroughTable(const std::uint8_t* from, zxChar* to, std::size_t n, const widenTableC& table);
// The element-by-element form of the same, for the tests that hold the fast one against it.
void widenThroughTableEach(const std::uint8_t* from, zxChar* to, std::size_t n, const hostCharTableT& table);

// std_logic codes of n host characters into to. Answers false as soon as a character has no
// std_logic value (codes above 255 have none); what is stored by then is unspecified, so a caller
// that must say which character failed looks again element by element.
bool stdLogicCodesOf(const zxChar* from, std::uint8_t* to, std::size_t n);
bool stdLogicCodesOfEach(const zxChar* from, std::uint8_t* to, std::size_t n);

}  // namespace vindar
