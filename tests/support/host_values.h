// Reading Zelmar values back in tests: the text of a structure's field.
#pragma once

#include <string>

#include "zelmar.h"

namespace vindar::test {

// The text held by field name of the first element of a structure (host thread only). A missing
// structure, field or text answers a marker naming the field, so a failed comparison says why.
std::string fieldText(const zxArray* structure, const char* name);

}  // namespace vindar::test
