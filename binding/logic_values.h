// The value tables of every binding: std_logic codes against simulator bits and characters, and the
// wire forms of integer, real and time values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tresso::binding {

// A std_logic value travels as its position in "UX01ZWLH-".
enum stdLogicCode : std::uint8_t {
    codeU = 0,
    codeX = 1,
    code0 = 2,
    code1 = 3,
    codeZ = 4,
    codeW = 5,
    codeL = 6,
    codeH = 7,
    codeDash = 8,
};
inline constexpr char stdLogicCharacters[] = "UX01ZWLH-";

// A Verilog 4-state bit as VPI's vector values hold it: 0 = (0,0), 1 = (1,0), z = (0,1), x = (1,1).
struct fourStateBitC {
    int aval = 0;
    int bval = 0;
};

std::uint8_t codeOfBit(fourStateBitC bit);
// The strengths a Verilog net cannot hold are dropped: W, U and - become x, L and H their strong
// values. A code outside the table (only a broken peer sends one) becomes x too.
fourStateBitC bitOfCode(std::uint8_t code);

// The nine characters, upper and lower case, as simulators that show std_logic as text write them;
// nullopt for any other character.
std::optional<std::uint8_t> codeOfCharacter(char c);
// The upper-case character; 'X' for a code outside the table.
char characterOfCode(std::uint8_t code);
// Any byte as a code of the table: one outside it is taken as X.
inline std::uint8_t knownCode(std::uint8_t code) { return code <= codeDash ? code : std::uint8_t(codeX); }

// What an edge sees of a bit: 0 (0, L), 1 (1, H) or neither.
enum class edgeLevel { zero, one, unknown };
edgeLevel levelOfCode(std::uint8_t code);

// Wire forms of the number ports: an int32, a double, a time count of 64 bits, each in the byte
// order the protocol carries.
std::vector<std::uint8_t> integerBytes(std::int32_t value);
std::vector<std::uint8_t> realBytes(double value);
std::vector<std::uint8_t> timeBytes(std::int64_t value);
// The payload must have the form's size (4 or 8 bytes); the client library checks that on receipt.
std::int32_t integerOfBytes(std::span<const std::uint8_t> bytes);
double realOfBytes(std::span<const std::uint8_t> bytes);
std::int64_t timeOfBytes(std::span<const std::uint8_t> bytes);

}  // namespace tresso::binding
