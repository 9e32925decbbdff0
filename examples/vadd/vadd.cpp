// vadd: a reference model for an unsigned adder, called by a simulator through Vindar.
//
// The simulator registers the function with two std_logic vector out ports "a" and "b" (the adder's
// inputs, which the test bench drives) and one std_logic vector in port "sum", one element wider
// (which the model drives back). Element 0 of each vector is its leftmost, most significant bit, as
// in a VHDL "downto" range. Any bit that is not a clean 0 or 1 (U, X, Z, W, -) makes the whole sum
// unknown, so that a test bench sees "X" instead of a plausible number.
//
// [ports, tnext] = vadd(outPorts, time [, portInfo]): tnext is [] (the test bench decides when to
// call again).
#include "zelmar.h"

#include <string>

namespace {

// The bits of a std_logic vector field as '0'/'1' text, or an empty text when the field is missing.
std::string fieldBits(const zxArray* ports, const char* name) {
    const zxArray* field = zxGetField(ports, 0, name);
    if (field == nullptr || !zxIsChar(field))
        return {};
    char* text = zxArrayToString(field);
    std::string bits = text != nullptr ? text : "";
    zxFree(text);
    return bits;
}

// Adds two bit texts of any widths; the result has one more bit than the wider one.
std::string addBits(const std::string& a, const std::string& b) {
    const size_t width = a.size() > b.size() ? a.size() : b.size();
    std::string sum(width + 1, '0');
    int carry = 0;
    for (size_t i = 0; i < width; ++i) {
        auto bitAt = [&](const std::string& v) -> int {
            if (i >= v.size())
                return 0;
            const char c = v[v.size() - 1 - i];
            return c == '1' || c == 'H' || c == 'h' ? 1 : c == '0' || c == 'L' || c == 'l' ? 0 : -1;
        };
        const int x = bitAt(a), y = bitAt(b);
        if (x < 0 || y < 0)
            return std::string(width + 1, 'X');
        const int s = x + y + carry;
        sum[width - i] = char('0' + (s & 1));
        carry = s >> 1;
    }
    sum[0] = char('0' + carry);
    return sum;
}

}  // namespace

extern "C" void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    if (nrhs < 2 || !zxIsStruct(prhs[0]))
        zexErrMsgIdAndTxt("vadd:usage", "usage: [ports, tnext] = vadd(outPorts, time [, portInfo])");
    const std::string sum = addBits(fieldBits(prhs[0], "a"), fieldBits(prhs[0], "b"));

    const char* names[] = {"sum"};
    plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
    zxSetField(plhs[0], 0, "sum", zxCreateString(sum.c_str()));
    if (nlhs > 1)
        plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
}
