// mac: a clocked Zelmar model for Vindar, a multiply-accumulate unit, as a template for models of
// one's own.
//
// The test bench binds the instance mac_model to this function as a component called on the rising
// clock, so every call brings the instance's inputs as they were at the edge (std_logic texts, the
// leftmost character the most significant bit) and answers the output the unit drives after it.
//
//   [inPorts, tnext] = mac(outPorts, time [, portInfo])
//
// outPorts: a structure with one field per port the function reads (here clk, rst, a, b);
// time: the call's simulation time in seconds (or int64 ticks from a server started with 'time', 'int64');
// portInfo: only on the first call of a connection, the ports' descriptions;
// inPorts: a structure with one field per port the function drives (here acc); a port left out keeps
// its value; tnext: [] to be called again at the next clock edge only.
#include "zelmar.h"

#include <cstdint>
#include <map>
#include <string>

namespace {

// One host may serve several simulations at once, each calling this function: its state is kept per
// calling connection, by the number vindar('caller') answers during a call.
struct stateC {
    std::uint32_t accumulator = 0;
    bool known = false;
};
std::map<double, stateC> states;

double caller() {
    zxArray* arguments[1] = {zxCreateString("caller")};
    zxArray* answer[1] = {nullptr};
    if (zexCallZelmar(1, answer, 1, arguments, "vindar") != 0 || answer[0] == nullptr)
        zexErrMsgIdAndTxt("mac:caller", "mac: vindar('caller') failed");
    return zxGetScalar(answer[0]);
}

// The text of a std_logic port; a model registered without the port is refused by name.
std::string port(const zxArray* ports, const char* name) {
    const zxArray* value = zxGetField(ports, 0, name);
    if (value == nullptr || !zxIsChar(value))
        zexErrMsgIdAndTxt("mac:ports", "mac: the port %s is missing or not a std_logic text", name);
    char* text = zxArrayToString(value);
    std::string bits = text != nullptr ? text : "";
    zxFree(text);
    return bits;
}

// An unsigned number from bits; false when a bit is not a clean 0 or 1.
bool number(const std::string& bits, std::uint32_t& value) {
    value = 0;
    for (char c : bits) {
        if (c != '0' && c != '1')
            return false;
        value = (value << 1) | std::uint32_t(c == '1');
    }
    return true;
}

std::string bits(std::uint32_t value, int width) {
    std::string text(std::size_t(width), '0');
    for (int i = 0; i < width; ++i)
        text[std::size_t(width - 1 - i)] = char('0' + ((value >> i) & 1));
    return text;
}

}  // namespace

extern "C" void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    if (nrhs < 2 || !zxIsStruct(prhs[0]))
        zexErrMsgIdAndTxt("mac:usage", "usage: [inPorts, tnext] = mac(outPorts, time [, portInfo])");
    stateC& state = states[caller()];
    if (nrhs == 3)  // the first call of a simulation: it starts from nothing
        state = stateC{};
    std::uint32_t a = 0, b = 0;
    const std::string rst = port(prhs[0], "rst");
    if (rst == "1") {
        state = stateC{0, true};
    } else if (rst == "0" && number(port(prhs[0], "a"), a) && number(port(prhs[0], "b"), b)) {
        state.accumulator += a * b;
    } else {
        state.known = false;
    }
    const char* names[] = {"acc"};
    plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
    zxSetField(plhs[0], 0, "acc", zxCreateString(state.known ? bits(state.accumulator, 32).c_str()
                                                             : std::string(32, 'X').c_str()));
    if (nlhs > 1)
        plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
}
