// fir: the reference model of the example FIR filter, called by the test bench through Vindar.
//
// Bound as a component on the rising clock, it receives clk, rst and x as they were at the edge
// (std_logic texts, leftmost bit first) and answers y, the filter's output after that edge, as a
// 32-character text. A sample with a bit that is not 0 or 1 makes y unknown, as the design's own
// arithmetic would. The delay line lives between calls; the first call of a simulation (the one that
// brings the port information) starts it empty.
//
// [ports, tnext] = fir(outPorts, time [, portInfo]): tnext is [] (the clock decides).
#include "zelmar.h"

#include <array>
#include <cstdint>
#include <string>

namespace {

#ifdef FIR_MODEL_FAULT
// A model with one coefficient wrong, to show how the test bench reports a mismatch.
constexpr std::array<std::int64_t, 8> coefficients = {3, -5, 12, 28, 29, 12, -5, 3};
#else
constexpr std::array<std::int64_t, 8> coefficients = {3, -5, 12, 29, 29, 12, -5, 3};
#endif

std::array<std::int64_t, 8> delayLine{};
std::array<bool, 8> unknown{};  // the sample in each place had a bit that is not 0 or 1

std::string field(const zxArray* ports, const char* name) {
    const zxArray* value = zxGetField(ports, 0, name);
    if (value == nullptr || !zxIsChar(value))
        zexErrMsgIdAndTxt("fir:ports", "fir: the port %s is missing or not a std_logic text", name);
    char* text = zxArrayToString(value);
    std::string bits = text != nullptr ? text : "";
    zxFree(text);
    return bits;
}

// A two's complement bit text as a number; false when a bit is not 0 or 1.
bool signedValue(const std::string& bits, std::int64_t& value) {
    std::uint64_t v = 0;
    for (char c : bits) {
        if (c != '0' && c != '1')
            return false;
        v = (v << 1) | std::uint64_t(c == '1');
    }
    if (!bits.empty() && bits[0] == '1')
        v -= std::uint64_t{1} << bits.size();
    value = std::int64_t(v);
    return true;
}

std::string bitText(std::int64_t value, int width) {
    std::string bits(std::size_t(width), '0');
    for (int i = 0; i < width; ++i)
        bits[std::size_t(width - 1 - i)] = char('0' + ((std::uint64_t(value) >> i) & 1));
    return bits;
}

}  // namespace

extern "C" void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    if (nrhs < 2 || !zxIsStruct(prhs[0]))
        zexErrMsgIdAndTxt("fir:usage", "usage: [ports, tnext] = fir(outPorts, time [, portInfo])");
    if (nrhs == 3) {
        delayLine.fill(0);
        unknown.fill(false);
    }
    const std::string rst = field(prhs[0], "rst");
    std::string y;
    if (rst == "1") {
        delayLine.fill(0);
        unknown.fill(false);
        y = bitText(0, 32);
    } else {
        std::int64_t sample = 0;
        const bool known = rst == "0" && signedValue(field(prhs[0], "x"), sample);
        for (std::size_t k = delayLine.size() - 1; k > 0; --k) {
            delayLine[k] = delayLine[k - 1];
            unknown[k] = unknown[k - 1];
        }
        delayLine[0] = sample;
        unknown[0] = !known;
        std::int64_t sum = 0;
        bool anyUnknown = false;
        for (std::size_t k = 0; k < delayLine.size(); ++k) {
            sum += coefficients[k] * delayLine[k];
            anyUnknown = anyUnknown || unknown[k];
        }
        y = anyUnknown ? std::string(32, 'X') : bitText(sum, 32);
    }
    const char* names[] = {"y"};
    plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
    zxSetField(plhs[0], 0, "y", zxCreateString(y.c_str()));
    if (nlhs > 1)
        plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
}
