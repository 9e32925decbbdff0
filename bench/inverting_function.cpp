// The benchmark's Zelmar function, written against the host API as a user's C++ function would be.
#include "bench/inverting_function.h"

#include <cstring>
#include <memory>
#include <vector>

#include "zelmar.h"

namespace vindar::bench {

void defineInvertingFunction(zelmar::hostC& host, const std::string& name) {
    // The output field names are made once: a function that formats names on every call would
    // measure the formatting, not the link.
    auto names = std::make_shared<std::vector<std::string>>();
    for (int k = 0; k < maxPorts; ++k) names->push_back("i" + std::to_string(k));
    host.defineFunction(name, [names](int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        if (nrhs < 2 || !zxIsStruct(prhs[0])) zexErrMsgIdAndTxt("bench:usage", "usage: [ports, tnext] = f(ports, t)");
        const zxArray* ports = prhs[0];
        const int n = zxIsEmpty(ports) ? 0 : zxGetNumberOfFields(ports);
        if (n > maxPorts) zexErrMsgIdAndTxt("bench:ports", "too many ports");
        std::vector<const char*> fields(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) fields[static_cast<std::size_t>(k)] = (*names)[static_cast<std::size_t>(k)].c_str();
        plhs[0] = zxCreateStructMatrix(1, 1, n, fields.data());
        for (int k = 0; k < n; ++k) {
            const zxArray* in = zxGetFieldByNumber(ports, 0, k);
            if (in == nullptr || !zxIsChar(in)) zexErrMsgIdAndTxt("bench:type", "out port is not a std_logic text");
            const zwSize count = zxGetNumberOfElements(in);
            const zwSize dims[2] = {1, count};
            zxArray* out = zxCreateCharArray(2, dims);
            const auto* from = static_cast<const zxChar*>(zxGetData(in));
            auto* to = static_cast<zxChar*>(zxGetData(out));
            for (zwSize i = 0; i < count; ++i) to[i] = from[i] == '0' ? '1' : from[i] == '1' ? '0' : from[i];
            zxSetFieldByNumber(plhs[0], 0, k, out);
        }
        if (nlhs > 1) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
}

}  // namespace vindar::bench
