// builtins.h: the functions the host itself offers: lasterr, error, feature, disp, pause, busy, int64
// and exit.
#ifndef ZELMAR_HOST_BUILTINS_H
#define ZELMAR_HOST_BUILTINS_H

#include <string>

#include "zelmar.h"

namespace zelmar {

class hostCoreC;

using builtinT = void (*)(hostCoreC& host, int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]);

// The built-in of that name, or NULL.
builtinT findBuiltin(const std::string& name);

}  // namespace zelmar

#endif
