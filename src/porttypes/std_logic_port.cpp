// stdLogicPortC: the std_logic port type, its character table and its conversions.
#include "porttypes/std_logic_port.h"

#include "porttypes/character_codes.h"
#include "transport/channel.h"

namespace vindar {

namespace {

const char* const limitedMessage =
    "Std Logic conversion error: Limited to the following characters: UX01ZWLH-";

}  // namespace

stdLogicPortC::stdLogicPortC(channelC& channel) : portTypeC(registerStdLogic, 1, channel) {}

std::int32_t stdLogicPortC::readDefinition() {
    // The reads follow the order of the fields in the registration message, so they cannot be
    // rearranged.
    const std::int32_t id = channel.readInt();
    readName();
    readDims();
    return id;
}

zxArray* stdLogicPortC::toHost() {
    // Throws before any host array is made when no values have arrived or been stored yet.
    requireValues();
    // Must precede the widening, because the first call is what sets hostData.
    shapedHostArray(zxCHAR_CLASS);
    widenThroughTable(values.data(), static_cast<zxChar*>(hostData), count(), stdLogicHostChars);
    return hostArray;
}

void stdLogicPortC::fromHost(const zxArray* array) {
    // Stores each character as its position in "UX01ZWLH-", so '1' becomes byte 3; changed() is
    // set only once every element has converted.
    fromCharacters(array, stdLogicCode, stdLogicCodesOf,
                   {"Std Logic conversion error: Cell elements should be strings such as '1','X',etc ",
                    limitedMessage,
                    "Std Logic conversion error: Limited to strings and cell array of strings", limitedMessage});
}

zxArray* stdLogicPortC::describe() const {
    zxArray* description = makeDescription({"type", "label", "size"}, "std_logic");
    // Field numbers count from 0 in the list above: 1 is "label", 2 is "size".
    zxSetFieldByNumber(description, 0, 1, zxCreateString(stdLogicChars));
    zxSetFieldByNumber(description, 0, 2, sizeVector());
    return description;
}

}  // namespace vindar
