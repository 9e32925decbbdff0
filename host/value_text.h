// value_text.h: how the host shows values: displays after a command, disp, and the canonical text of
// a call's arguments.
#ifndef ZELMAR_HOST_VALUE_TEXT_H
#define ZELMAR_HOST_VALUE_TEXT_H

#include <string>

#include "zelmar.h"

namespace zelmar {

// A number in the shortest form that reads back to the same double ("4449", "1e-09", "Inf").
std::string numberText(double value);
// One value on one line: 'text' (quotes doubled), numbers, [1 2 3], [] for an empty array,
// {'a' 2} for a cell row, [1x1 struct] and [2x3 char] where a line cannot hold more.
std::string valueText(const zxArray* a);
// "NAME = VALUE\n"; for a 1-by-1 structure "NAME = \n" and then "    FIELD: VALUE\n" per field.
std::string displayText(const std::string& name, const zxArray* a);
// What disp prints: a text as it is, other values as valueText, structures as their field lines.
std::string dispText(const zxArray* a);
// An argument as it would be typed: like valueText, but a 64-bit integer scalar reads int64(5).
std::string argumentText(const zxArray* a);

}  // namespace zelmar

#endif
