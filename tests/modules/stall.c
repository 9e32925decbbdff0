/* stall.c: a module for tests of the host's ends. stall(...) says so, then sits in busy(Inf) (or in
 * pause(Inf) once stall('pause') was called) until the wait is ended, and fails for it. Once
 * stall('none') was called it returns at once instead, quietly, with no outputs and no next time:
 * a simulator can then call it back to back. It ignores its other arguments, so a simulator may
 * register and call it with any ports. Its at-exit function says that it ran, so that a test can
 * count it. */
#include <math.h>
#include <string.h>

#include "zelmar.h"

static const char* wait = "busy";

static void atExit(void) { zexPrintf("stall: at exit\n"); }

void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    zexLock();
    zexAtExit(atExit);
    if (nrhs == 1 && zxIsChar(prhs[0])) {
        char mode[8] = "";
        zxGetString(prhs[0], mode, sizeof mode);
        wait = strcmp(mode, "pause") == 0 ? "pause" : strcmp(mode, "none") == 0 ? NULL : "busy";
        return;
    }
    if (wait == NULL) {
        for (int i = 0; i < nlhs; i++) plhs[i] = zxCreateDoubleMatrix(0, 0, zxREAL);
        return;
    }
    zexPrintf("stall: in %s\n", wait);
    zxArray* forever = zxCreateDoubleScalar(INFINITY);
    /* A caller that set the trap flag (a call from a simulator does) gets the failure back here. */
    if (zexCallZelmar(0, NULL, 1, &forever, wait) != 0) zexErrMsgIdAndTxt("stall:ended", "the %s ended", wait);
}
