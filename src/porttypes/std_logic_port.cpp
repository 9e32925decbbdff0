// stdLogicPortC: the std_logic port type, its character table and its conversions.
#include "porttypes/std_logic_port.h"

#include <array>

#include "transport/channel.h"

namespace vindar {

namespace {

constexpr char stdLogicChars[] = "UX01ZWLH-";
constexpr std::uint8_t stdLogicCount = 9;

// The std_logic code of every 8-bit character; -1 where a character has none. Both cases of the
// letters are accepted, as users type them either way.
constexpr std::array<std::int16_t, 256> makeStdLogicCode() {
    std::array<std::int16_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (std::uint8_t code = 0; code < stdLogicCount; ++code) {
        const char c = stdLogicChars[code];
        table[static_cast<std::uint8_t>(c)] = static_cast<std::int16_t>(code);
        if (c >= 'A' && c <= 'Z')
            table[static_cast<std::uint8_t>(c - 'A' + 'a')] = static_cast<std::int16_t>(code);
    }
    return table;
}

constexpr std::array<std::int16_t, 256> stdLogicCode = makeStdLogicCode();

// The host character of every stored byte. A byte beyond the table never comes from a simulator; it
// shows as a character that no conversion back accepts, so it cannot pass unnoticed into a driven
// value.
constexpr std::array<zxChar, 256> makeHostChars() {
    std::array<zxChar, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = b < stdLogicCount ? static_cast<zxChar>(stdLogicChars[b]) : unknownHostChar;
    return table;
}

constexpr std::array<zxChar, 256> hostChars = makeHostChars();

const char* const limitedMessage =
    "Std Logic conversion error: Limited to the following characters: UX01ZWLH-";

}  // namespace

stdLogicPortC::stdLogicPortC(channelC& channel) : portTypeC(registerStdLogic, 1, channel) {}

std::int32_t stdLogicPortC::readDefinition() {
    const std::int32_t id = channel.readInt();
    readName();
    readDims();
    return id;
}

zxArray* stdLogicPortC::toHost() {
    requireValues();
    zxChar* chars = static_cast<zxChar*>(zxGetData(shapedHostArray(zxCHAR_CLASS)));
    const std::uint8_t* from = values.data();
    const std::uint32_t n = count();
    for (std::uint32_t i = 0; i < n; ++i)
        chars[i] = hostChars[from[i]];
    return hostArray;
}

void stdLogicPortC::fromHost(const zxArray* array) {
    fromCharacters(array, stdLogicCode,
                   {"Std Logic conversion error: Cell elements should be strings such as '1','X',etc ",
                    limitedMessage,
                    "Std Logic conversion error: Limited to strings and cell array of strings", limitedMessage});
}

zxArray* stdLogicPortC::describe() const {
    zxArray* description = makeDescription({"type", "label", "size"}, "std_logic");
    zxSetFieldByNumber(description, 0, 1, zxCreateString(stdLogicChars));
    zxSetFieldByNumber(description, 0, 2, sizeVector());
    return description;
}

}  // namespace vindar
