// bench_copy.zex: the copying function as a module, for the row that runs the zelmar program itself.
#include "bench/copying_function.h"
#include "zelmar.h"

extern "C" void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    vindar::bench::copyPorts(nlhs, plhs, nrhs, prhs);
}
