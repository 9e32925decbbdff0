// fuzz_functions.cpp: the Zelmar functions that both protocol fuzz targets offer their simulator.
#include "fuzz_functions.h"

#include <vector>

#include "zelmar.h"

namespace vindar::fuzz {

namespace {

// A copy that the output structure may own: cells are copied cell by cell, since a shared data copy
// is for numeric and character data.
zxArray* copyOf(const zxArray* value) {
    if (value == nullptr) return zxCreateDoubleMatrix(0, 0, zxREAL);
    if (!zxIsCell(value)) return zxCreateSharedDataCopy(value);
    zxArray* cells = zxCreateCellArray(zxGetNumberOfDimensions(value), zxGetDimensions(value));
    for (zwSize i = 0; i < zxGetNumberOfElements(value); ++i) zxSetCell(cells, i, copyOf(zxGetCell(value, i)));
    return cells;
}

// Gives every port its own value back under the same field name, so that an inout port goes through
// toHost and then fromHost; asks to be called again a little later.
void echo(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    const zxArray* in = nrhs >= 1 && zxIsStruct(prhs[0]) && zxGetNumberOfElements(prhs[0]) > 0 ? prhs[0] : nullptr;
    const int fields = in != nullptr ? zxGetNumberOfFields(in) : 0;
    std::vector<const char*> names;
    for (int f = 0; f < fields; ++f) names.push_back(zxGetFieldNameByNumber(in, f));
    plhs[0] = zxCreateStructMatrix(1, 1, fields, names.data());
    for (int f = 0; f < fields; ++f) zxSetFieldByNumber(plhs[0], 0, f, copyOf(zxGetFieldByNumber(in, 0, f)));
    if (nlhs >= 2) plhs[1] = zxCreateDoubleScalar(nrhs >= 2 ? zxGetScalar(prhs[1]) * 2 + 1e-9 : 1e-9);
}

// Answers every port in every form the conversions accept and refuse: a number, a text and a cell,
// in turn by the call's time, and a next time of a class that is not allowed every fourth time. The
// time chooses, not a count of calls, so that an input does the same whenever it runs.
void shapes(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    const double now = nrhs >= 2 ? zxGetScalar(prhs[1]) : 0.0;
    const unsigned turn = now >= 0.0 && now < 1e9 ? static_cast<unsigned>(now) : 0u;
    const zxArray* in = nrhs >= 1 && zxIsStruct(prhs[0]) ? prhs[0] : nullptr;
    const int fields = in != nullptr ? zxGetNumberOfFields(in) : 0;
    std::vector<const char*> names;
    for (int f = 0; f < fields; ++f) names.push_back(zxGetFieldNameByNumber(in, f));
    plhs[0] = zxCreateStructMatrix(1, 1, fields, names.data());
    for (int f = 0; f < fields; ++f) {
        zxArray* value = nullptr;
        switch ((turn + static_cast<unsigned>(f)) % 4) {
        case 0: value = zxCreateDoubleScalar(1.0); break;
        case 1: value = zxCreateString("1"); break;
        case 2: {
            value = zxCreateCellMatrix(1, 2);
            zxSetCell(value, 0, zxCreateString("'1'"));
            zxSetCell(value, 1, zxCreateString("run"));
            break;
        }
        default: value = zxCreateString("01XZ"); break;
        }
        zxSetFieldByNumber(plhs[0], 0, f, value);
    }
    if (nlhs >= 2) plhs[1] = turn % 4 == 0 ? zxCreateString("soon") : zxCreateDoubleScalar(1e-9);
}

void failing(int, zxArray*[], int, const zxArray*[]) { zexErrMsgIdAndTxt("fuzz:fails", "fuzzed function failed"); }

}  // namespace

void defineFuzzFunctions(zelmar::hostC& host) {
    host.defineFunction("echo", echo);
    host.defineFunction("shapes", shapes);
    host.defineFunction("fails", failing);
}

}  // namespace vindar::fuzz
