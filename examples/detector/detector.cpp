// detector: the reference model of the example pattern detector, called by the VHDL test bench
// through Vindar.
//
// Bound as a component on the rising clock, it receives clk, rst and din (std_logic texts) as they
// were at the edge, and answers the detector's outputs after that edge: state (a label of
// detector_state), found (a std_logic text) and count (an int32). The state lives between calls; the
// first call of a simulation (the one that brings the port information) starts it in idle.
//
// [ports, tnext] = detector(outPorts, time [, portInfo]): tnext is [] (the clock decides).
#include "zelmar.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

enum class stateC { idle, got1, got10, got101 };
const char* const labels[] = {"idle", "got1", "got10", "got101"};

stateC state = stateC::idle;
std::int32_t count = 0;
bool found = false;

std::string field(const zxArray* ports, const char* name) {
    const zxArray* value = zxGetField(ports, 0, name);
    if (value == nullptr || !zxIsChar(value))
        zexErrMsgIdAndTxt("detector:ports", "detector: the port %s is missing or not a std_logic text", name);
    char* text = zxArrayToString(value);
    std::string bits = text != nullptr ? text : "";
    zxFree(text);
    return bits;
}

void step(const std::string& din) {
    found = false;
    switch (state) {
        case stateC::idle:
            if (din == "1")
                state = stateC::got1;
            break;
        case stateC::got1:
            if (din == "0")
                state = stateC::got10;
            break;
        case stateC::got10:
            state = din == "1" ? stateC::got101 : stateC::idle;
            break;
        case stateC::got101:
            if (din == "1") {
#ifdef DETECTOR_MODEL_FAULT
                // The fault: a found pattern starts over, so an overlapping one is missed.
                state = stateC::idle;
#else
                state = stateC::got1;
#endif
                found = true;
                count = (count + 1) % 256;
            } else {
                state = stateC::got10;
            }
            break;
    }
}

}  // namespace

extern "C" void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    if (nrhs < 2 || !zxIsStruct(prhs[0]))
        zexErrMsgIdAndTxt("detector:usage", "usage: [ports, tnext] = detector(outPorts, time [, portInfo])");
    if (nrhs == 3) {
        state = stateC::idle;
        count = 0;
        found = false;
    }
    if (field(prhs[0], "rst") != "0") {
        state = stateC::idle;
        count = 0;
        found = false;
    } else {
        step(field(prhs[0], "din"));
    }
    const char* names[] = {"state", "found", "count"};
    plhs[0] = zxCreateStructMatrix(1, 1, 3, names);
    zxSetField(plhs[0], 0, "state", zxCreateString(labels[static_cast<int>(state)]));
    zxSetField(plhs[0], 0, "found", zxCreateString(found ? "1" : "0"));
    zxArray* n = zxCreateNumericMatrix(1, 1, zxINT32_CLASS, zxREAL);
    std::memcpy(zxGetData(n), &count, sizeof count);
    zxSetField(plhs[0], 0, "count", n);
    if (nlhs > 1)
        plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
}
