// Reading Zelmar values back in tests: the text of a structure's field.
#include "support/host_values.h"

namespace vindar::test {

std::string fieldText(const zxArray* structure, const char* name) {
    const zxArray* field = structure != nullptr ? zxGetField(structure, 0, name) : nullptr;
    if (field == nullptr || !zxIsChar(field))
        return "<no text field " + std::string(name) + ">";
    char* text = zxArrayToString(field);
    std::string copy = text != nullptr ? text : "";
    zxFree(text);
    return copy;
}

}  // namespace vindar::test
