// zex_function.cpp: the module's one exported entry point; Zelmar calls it for every vindar command.
#include "gateway/gateway.h"
#include "zelmar.h"

// Always called on Zelmar's own thread. Everything that may fail is inside runVindarCommand, which
// turns the module's failures into Zelmar errors.
extern "C" ZX_EXPORT void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    vindar::runVindarCommand(nlhs, plhs, nrhs, prhs);
}
