// charLiteralPortC: enumerations of character literals, one byte of literal index per element.
#pragma once

#include <array>

#include "porttypes/character_codes.h"
#include "porttypes/port_type.h"

namespace vindar {

// The simulator sends the character of every literal index with the definition; in Zelmar each
// element is its literal's character, looked up exactly as it is (no folding of case).
class charLiteralPortC : public portTypeC {
public:
    explicit charLiteralPortC(channelC& channel);

    std::int32_t readDefinition() override;
    zxArray* toHost() override;
    void fromHost(const zxArray* array) override;
    zxArray* describe() const override;

    std::int32_t lowIndex() const { return low; }
    std::int32_t highIndex() const { return high; }

private:
    // Index of the character byte; literal byte of the index. Both hold -1 where there is none.
    // Indices and characters are both single bytes, so full tables replace ordered maps.

    std::array<std::int16_t, 256> indexToLiteral{};
    std::array<std::int16_t, 256> literalToIndex{};
    // The host character of every index byte, made from indexToLiteral once the definition is read.
    widenTableC hostChars{};
    std::int32_t low = 0;
    std::int32_t high = -1;
};

}  // namespace vindar
