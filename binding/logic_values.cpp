// The value tables of every binding: std_logic codes against simulator bits and characters, and the
// wire forms of integer, real and time values.
#include "binding/logic_values.h"

#include <cstring>

namespace tresso::binding {

// Translates single logic values between codes, simulator bit pairs, characters and edge levels,
// and turns numbers into bytes and back. Lookups that use a code as an index pass it through
// knownCode first, so the index stays inside the table. The number functions share two templates
// that copy memory as it lies, so the bytes follow the machine's own order.
std::uint8_t codeOfBit(fourStateBitC bit) {
    // Indexed by aval, then bval: 0 and 1 give Z, 1 and 1 give X. The masks keep only the lowest
    // bit, so the index cannot leave the table.
    static constexpr std::uint8_t codes[2][2] = {{code0, codeZ}, {code1, codeX}};
    return codes[bit.aval & 1][bit.bval & 1];
}

fourStateBitC bitOfCode(std::uint8_t code) {
    // The row number is the code, so the order must not change. Strength is lost: H becomes the
    // pair 1, 0, which codeOfBit reads back as 1.
    static constexpr fourStateBitC table[9] = {
        {1, 1},  // U
        {1, 1},  // X
        {0, 0},  // 0
        {1, 0},  // 1
        {0, 1},  // Z
        {1, 1},  // W
        {0, 0},  // L
        {1, 0},  // H
        {1, 1},  // -
    };
    return table[knownCode(code)];
}

std::optional<std::uint8_t> codeOfCharacter(char c) {
    switch (c) {
        case 'U': case 'u': return codeU;
        case 'X': case 'x': return codeX;
        case '0': return code0;
        case '1': return code1;
        case 'Z': case 'z': return codeZ;
        case 'W': case 'w': return codeW;
        case 'L': case 'l': return codeL;
        case 'H': case 'h': return codeH;
        case '-': return codeDash;
        default: return std::nullopt;
    }
}

char characterOfCode(std::uint8_t code) { return stdLogicCharacters[knownCode(code)]; }

// Weak levels count like strong ones, so a change from L to H goes from zero to one. Every other
// code, even one outside the table, is unknown.
edgeLevel levelOfCode(std::uint8_t code) {
    switch (code) {
        case code0: case codeL: return edgeLevel::zero;
        case code1: case codeH: return edgeLevel::one;
        default: return edgeLevel::unknown;
    }
}

namespace {

template <typename T>
std::vector<std::uint8_t> bytesOf(T value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

template <typename T>
T valueOf(std::span<const std::uint8_t> bytes) {
    // Starts at zero because a short span fills only the leading bytes; bytes beyond the size of
    // the type are ignored.
    T value{};
    std::memcpy(&value, bytes.data(), bytes.size() < sizeof value ? bytes.size() : sizeof value);
    return value;
}

}  // namespace

std::vector<std::uint8_t> integerBytes(std::int32_t value) { return bytesOf(value); }
std::vector<std::uint8_t> realBytes(double value) { return bytesOf(value); }
std::vector<std::uint8_t> timeBytes(std::int64_t value) { return bytesOf(value); }
std::int32_t integerOfBytes(std::span<const std::uint8_t> bytes) { return valueOf<std::int32_t>(bytes); }
double realOfBytes(std::span<const std::uint8_t> bytes) { return valueOf<double>(bytes); }
std::int64_t timeOfBytes(std::span<const std::uint8_t> bytes) { return valueOf<std::int64_t>(bytes); }

}  // namespace tresso::binding
