/* tally.c: an example module that keeps state between calls. tally(x, ...) adds its arguments to a
 * running total and answers the total. The total lives in a persistent array, so the host does not
 * destroy it when the call returns; the module locks itself, since that array and its at-exit
 * function must outlive any unloading, and releases the array at exit. */
#include "zelmar.h"

static zxArray* total = NULL;

static void release(void) {
    if (!total) return;
    zexPrintf("tally: total %g\n", zxGetScalar(total));
    zxDestroyArray(total);
    total = NULL;
}

void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    (void)nlhs;
    if (!total) {
        total = zxCreateDoubleScalar(0);
        zexMakeArrayPersistent(total);
        zexLock();
        zexAtExit(release);
    }
    double* sum = (double*)zxGetData(total);
    for (int i = 0; i < nrhs; i++) {
        if (!zxIsNumeric(prhs[i])) zexErrMsgIdAndTxt("tally:notNumeric", "Argument %d is not a number", i + 1);
        *sum += zxGetScalar(prhs[i]);
    }
    plhs[0] = zxCreateDoubleScalar(*sum);
}
