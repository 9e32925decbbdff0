// The value tables every binding shares: std_logic characters, codes and Verilog's 4-state bits.
#include <gtest/gtest.h>

#include <cctype>

#include "binding/logic_values.h"

namespace tresso::binding {
namespace {

TEST(LogicValues, CharactersInBothCasesMapToTheirCodes) {
    for (int code = 0; code < 9; ++code) {
        const char c = stdLogicCharacters[code];
        EXPECT_EQ(codeOfCharacter(c), code) << c;
        EXPECT_EQ(codeOfCharacter(char(std::tolower(static_cast<unsigned char>(c)))), code) << c;
        EXPECT_EQ(characterOfCode(std::uint8_t(code)), c);
    }
    for (char c : {'2', 'a', ' ', '\0', '?'})
        EXPECT_FALSE(codeOfCharacter(c)) << int(c);
    EXPECT_EQ(characterOfCode(9), 'X');
    EXPECT_EQ(characterOfCode(255), 'X');
}

TEST(LogicValues, VerilogBitsFoldTheStrengthsTheyLack) {
    // Code by code, what a 4-state bit can hold of it: "UX01ZWLH-" as x x 0 1 z x 0 1 x.
    const char* const folded = "xx01zx01x";
    for (int code = 0; code < 11; ++code) {
        const fourStateBitC bit = bitOfCode(std::uint8_t(code));
        const char expected = code < 9 ? folded[code] : 'x';
        const char got = "0z1x"[bit.aval * 2 + bit.bval];
        EXPECT_EQ(got, expected) << code;
    }
    // And each of the four bits reads back as the code of its own value.
    EXPECT_EQ(codeOfBit({0, 0}), code0);
    EXPECT_EQ(codeOfBit({1, 0}), code1);
    EXPECT_EQ(codeOfBit({0, 1}), codeZ);
    EXPECT_EQ(codeOfBit({1, 1}), codeX);
}

TEST(LogicValues, EdgesSeeWeakLevelsAsTheirStrongOnes) {
    EXPECT_EQ(levelOfCode(code0), edgeLevel::zero);
    EXPECT_EQ(levelOfCode(codeL), edgeLevel::zero);
    EXPECT_EQ(levelOfCode(code1), edgeLevel::one);
    EXPECT_EQ(levelOfCode(codeH), edgeLevel::one);
    for (std::uint8_t code : {codeU, codeX, codeZ, codeW, codeDash})
        EXPECT_EQ(levelOfCode(code), edgeLevel::unknown) << int(code);
}

TEST(LogicValues, NumbersKeepEveryBitOnTheWire) {
    EXPECT_EQ(integerOfBytes(integerBytes(-2147483647 - 1)), -2147483647 - 1);
    EXPECT_EQ(timeOfBytes(timeBytes(0x123456789abcdef0)), 0x123456789abcdef0);
    EXPECT_EQ(realOfBytes(realBytes(-0.5)), -0.5);
    EXPECT_EQ(integerBytes(1), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

}  // namespace
}  // namespace tresso::binding
