// The Zelmar function of the port and width rows: it hands every out port back unchanged.
#pragma once

#include "zelmar.h"

namespace vindar::bench {

// Field k of the first argument (the k-th out port "oK") comes back as field "iK" of the first
// output, a copy that shares its data: the function does no work per element, so a row's cost per
// port and per value is the link's own. The second output is empty (no next call time). Written
// against the host API alone, so that the embedded host and the bench_copy module share it.
void copyPorts(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]);

}  // namespace vindar::bench
