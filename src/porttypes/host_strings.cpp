// host_strings.cpp: conversions between Zelmar character arrays and standard text.
#include "porttypes/host_strings.h"

#include <cstring>
#include <vector>

namespace vindar {

std::string toStdString(const zxArray* array, bool upperCase) {
    const zwSize n = zxGetNumberOfElements(array);
    // Room for every element and the NUL, so the copy is never cut; a text whose codes do not fit a
    // byte comes back with '?' in their place, which is all a name or a command needs.
    std::vector<char> buffer(n + 1, '\0');
    zxGetString(array, buffer.data(), buffer.size());
    buffer[n] = '\0';
    if (upperCase) {
        for (char& c : buffer) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        }
    }
    return std::string(buffer.data(), std::strlen(buffer.data()));
}

zxArray* toHostString(const std::string& text) { return zxCreateString(text.c_str()); }

}  // namespace vindar
