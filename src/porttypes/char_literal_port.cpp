// charLiteralPortC: the character literal port type, its literal tables and conversions.
#include "porttypes/char_literal_port.h"

#include "porttypes/character_codes.h"
#include "transport/channel.h"

namespace vindar {

charLiteralPortC::charLiteralPortC(channelC& channel) : portTypeC(registerCharLiteral, 1, channel) {
    indexToLiteral.fill(-1);
    literalToIndex.fill(-1);
}

std::int32_t charLiteralPortC::readDefinition() {
    const std::int32_t id = channel.readInt();
    readName();
    low = channel.readUChar();
    high = channel.readUChar();
    channel.readUChar();  // reserved; its value means nothing to us
    for (std::int32_t i = low; i <= high; ++i) {
        const std::uint8_t c = channel.readUChar();
        indexToLiteral[i] = c;
        // A character given twice keeps the index of its first occurrence.
        if (literalToIndex[c] < 0)
            literalToIndex[c] = static_cast<std::int16_t>(i);
    }
    readDims();
    // An index the definition gave no literal never comes from a simulator; it shows as a
    // character that no literal widens to.
    hostCharTableT chars{};
    for (std::size_t i = 0; i < chars.size(); ++i)
        chars[i] = indexToLiteral[i] < 0 ? unknownHostChar : hostChar(static_cast<std::uint8_t>(indexToLiteral[i]));
    hostChars = makeWidenTable(chars);
    return id;
}

zxArray* charLiteralPortC::toHost() {
    requireValues();
    shapedHostArray(zxCHAR_CLASS);
    widenThroughTable(values.data(), static_cast<zxChar*>(hostData), count(), hostChars);
    return hostArray;
}

// An array that is no text is refused with the std_logic message, which users of this type have
// always seen; it stays as it is.
void charLiteralPortC::fromHost(const zxArray* array) {
    fromCharacters(array, literalToIndex, nullptr,
                   {"Char Literal conversion error: Cell elements should be strings such as "
                    "'1','X',etc ",
                    "Character literal conversion error, limited to supported character",
                    "Std Logic conversion error: Limited to strings and cell array of strings",
                    "Char Literal conversion error: The specifed value is not a valid entry for this type"});
}

zxArray* charLiteralPortC::describe() const {
    zxArray* description = makeDescription({"type", "label", "size"}, "cliteral");
    const std::int32_t n = high >= low ? high - low + 1 : 0;
    zxArray* label = zxCreateNumericMatrix(1, static_cast<zwSize>(n), zxCHAR_CLASS, zxREAL);
    zxChar* chars = static_cast<zxChar*>(zxGetData(label));
    for (std::int32_t i = 0; i < n; ++i)
        chars[i] = hostChar(static_cast<std::uint8_t>(indexToLiteral[low + i]));
    zxSetFieldByNumber(description, 0, 1, label);
    zxSetFieldByNumber(description, 0, 2, sizeVector());
    return description;
}

}  // namespace vindar
