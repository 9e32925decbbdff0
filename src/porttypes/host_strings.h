// host_strings.h: conversions between Zelmar character arrays and standard text.
#ifndef VINDAR_PORTTYPES_HOST_STRINGS_H
#define VINDAR_PORTTYPES_HOST_STRINGS_H

#include <string>

#include "zelmar.h"

namespace vindar {

// The text of a character array, up to its first NUL. With upperCase, the ASCII letters a to z become
// A to Z and every other byte stays as it is: names and commands compare the same in every locale.
// Host thread only.
std::string toStdString(const zxArray* array, bool upperCase);

// A new character array holding the text. Host thread only.
zxArray* toHostString(const std::string& text);

}  // namespace vindar

#endif
