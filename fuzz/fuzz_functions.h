// fuzz_functions.h: the Zelmar functions that both protocol fuzz targets offer their simulator.
#pragma once

#include "host/embedding.h"

namespace vindar::fuzz {

// Defines "echo" (every port's value back, an inout port through both conversions), "shapes" (every
// form of answer the conversions accept and refuse, and a next time of a refused class) and "fails"
// (raises a Zelmar error). What each does depends only on the call's inputs, never on how many
// calls came before, so that an input does the same whenever it runs.
void defineFuzzFunctions(zelmar::hostC& host);

}  // namespace vindar::fuzz
