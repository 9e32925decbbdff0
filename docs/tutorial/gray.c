/* gray: a Zelmar model of a binary to Gray code converter, the tutorial's first model of one's own.
 *
 *   [inPorts, tnext] = gray(outPorts, time [, portInfo])
 *
 * outPorts.bin is the converter's input as a std_logic text, the most significant bit first; the
 * answer drives g, each bit the exclusive or of its bit of bin and the one above it. A bit that is no
 * clean 0 or 1 makes its Gray bits unknown (X). tnext is []: the binding calls again when bin
 * changes. */
#include <string.h>

#include "zelmar.h"

static int clean(char bit) { return bit == '0' || bit == '1'; }

void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    const zxArray* bin = nrhs >= 2 && zxIsStruct(prhs[0]) ? zxGetField(prhs[0], 0, "bin") : NULL;
    if (bin == NULL || !zxIsChar(bin))
        zexErrMsgIdAndTxt("gray:ports", "gray: needs the std_logic port bin");
    char* bits = zxArrayToString(bin);
    const size_t n = bits != NULL ? strlen(bits) : 0;
    char code[65];
    if (n >= sizeof code) {
        zxFree(bits);
        zexErrMsgIdAndTxt("gray:width", "gray: bin has more than 64 bits");
    }
    for (size_t i = 0; i < n; ++i) {
        const char above = i == 0 ? '0' : bits[i - 1];
        code[i] = !clean(bits[i]) || !clean(above) ? 'X' : bits[i] == above ? '0' : '1';
    }
    code[n] = '\0';
    zxFree(bits);

    const char* names[] = {"g"};
    plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
    zxSetField(plhs[0], 0, "g", zxCreateString(code));
    if (nlhs > 1) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
}
