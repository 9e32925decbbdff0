/* hello.c: the smallest Zelmar module. hello('name') prints a greeting and answers it as a text;
 * hello() greets the world. Built against zelmar.h alone, in plain C. */
#include <stdio.h>
#include <stdlib.h>

#include "zelmar.h"

static int calls = 0;

static void goodbye(void) {
    zexPrintf("hello: goodbye after %d call%s\n", calls, calls == 1 ? "" : "s");
}

void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    if (nrhs > 1) zexErrMsgIdAndTxt("hello:usage", "Usage: hello or hello('name')");
    if (nlhs > 1) zexErrMsgIdAndTxt("hello:usage", "hello answers one text");
    char* name = NULL;
    if (nrhs == 1) {
        name = zxArrayToString(prhs[0]);
        if (!name) zexErrMsgIdAndTxt("hello:usage", "The name must be a text");
    }
    char greeting[256];
    snprintf(greeting, sizeof greeting, "Hello, %s!", name ? name : "world");
    zxFree(name);
    if (calls++ == 0) zexAtExit(goodbye);
    zexPrintf("%s\n", greeting);
    plhs[0] = zxCreateString(greeting);
}
