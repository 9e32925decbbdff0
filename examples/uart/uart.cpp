// uart: the reference model of the example UART transmitter (uart_tx.v), called through Vindar.
//
// Bound as a component on the rising clock, it receives clk, rst, data and valid as they were at the
// edge (std_logic texts) and answers tx and busy after that edge, one character each. Its state (the
// frame being sent, the bit and the clock within it) lives between calls; the first call of a
// simulation (the one that brings the port information) starts it idle. uartfault.zex sends the
// data bits most significant first.
//
// [ports, tnext] = uart(outPorts, time [, portInfo]): tnext is [] (the clock decides).
#include "zelmar.h"

#include <string>

namespace {

constexpr int prescale = 4;

struct stateC {
    bool busy = false;
    char tx = '1';
    unsigned frame = 0;
    int index = 0;
    int count = 0;
} state;

std::string field(const zxArray* ports, const char* name) {
    const zxArray* value = zxGetField(ports, 0, name);
    if (value == nullptr || !zxIsChar(value))
        zexErrMsgIdAndTxt("uart:ports", "uart: the port %s is missing or not a std_logic text", name);
    char* text = zxArrayToString(value);
    std::string bits = text != nullptr ? text : "";
    zxFree(text);
    return bits;
}

unsigned byteOf(const std::string& bits) {
    unsigned value = 0;
    for (char c : bits)
        value = (value << 1) | unsigned(c == '1');
#ifdef UART_MODEL_FAULT
    unsigned reversed = 0;
    for (int k = 0; k < 8; ++k)
        reversed |= ((value >> k) & 1u) << (7 - k);
    value = reversed;
#endif
    return value;
}

}  // namespace

extern "C" void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    if (nrhs < 2 || !zxIsStruct(prhs[0]))
        zexErrMsgIdAndTxt("uart:usage", "usage: [ports, tnext] = uart(outPorts, time [, portInfo])");
    if (nrhs == 3)
        state = stateC{};
    if (field(prhs[0], "rst") == "1") {
        state = stateC{};
    } else if (!state.busy) {
        if (field(prhs[0], "valid") == "1") {
            state.frame = (1u << 9) | (byteOf(field(prhs[0], "data")) << 1);
            state.tx = '0';
            state.busy = true;
            state.index = 0;
            state.count = 0;
        }
    } else if (state.count != prescale - 1) {
        ++state.count;
    } else {
        state.count = 0;
        if (state.index == 9) {
            state.busy = false;
            state.tx = '1';
        } else {
            ++state.index;
            state.tx = ((state.frame >> state.index) & 1u) != 0 ? '1' : '0';
        }
    }
    const char* names[] = {"tx", "busy"};
    plhs[0] = zxCreateStructMatrix(1, 1, 2, names);
    const char tx[] = {state.tx, '\0'};
    zxSetField(plhs[0], 0, "tx", zxCreateString(tx));
    zxSetField(plhs[0], 0, "busy", zxCreateString(state.busy ? "1" : "0"));
    if (nlhs > 1)
        plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
}
