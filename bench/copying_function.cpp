// The benchmark's copying function, written against the host API as a user's C++ function would be.
#include "bench/copying_function.h"

#include <string>
#include <vector>

namespace vindar::bench {

namespace {

constexpr int maxFields = 1024;

// The output field names, made once: a function that formats names on every call would measure
// the formatting, not the link.
const std::vector<const char*>& fieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (int k = 0; k < maxFields; ++k) made.push_back("i" + std::to_string(k));
        return made;
    }();
    static const std::vector<const char*> pointers = [] {
        std::vector<const char*> made;
        for (const std::string& name : names) made.push_back(name.c_str());
        return made;
    }();
    return pointers;
}

}  // namespace

void copyPorts(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    if (nrhs < 2 || !zxIsStruct(prhs[0])) zexErrMsgIdAndTxt("bench:usage", "usage: [ports, tnext] = f(ports, t)");
    const zxArray* ports = prhs[0];
    const int n = zxIsEmpty(ports) ? 0 : zxGetNumberOfFields(ports);
    if (n > maxFields) zexErrMsgIdAndTxt("bench:ports", "too many ports");
    plhs[0] = zxCreateStructMatrix(1, 1, n, const_cast<const char**>(fieldNames().data()));
    for (int k = 0; k < n; ++k) zxSetFieldByNumber(plhs[0], 0, k, zxCreateSharedDataCopy(zxGetFieldByNumber(ports, 0, k)));
    if (nlhs > 1) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
}

}  // namespace vindar::bench
