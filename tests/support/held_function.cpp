// heldFunctionC: a Zelmar function that keeps Zelmar's thread until the test lets it go.
#include "support/held_function.h"

#include "zelmar.h"

namespace vindar::test {

heldFunctionC::heldFunctionC(zelmar::hostC& host, const std::string& name) {
    // The lock covers only the inner block, so the outputs are built after it is given up.
    host.defineFunction(name, [this](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        {
            std::unique_lock<std::mutex> hold(lock);
            held = true;
            changed.notify_all();
            // Waiting gives up the lock, which lets waitHeld() and release() in. Once released is
            // set, the wait returns without unlocking, so later calls never show held to
            // waitHeld().
            changed.wait_for(hold, std::chrono::seconds(30), [this] { return released; });
            held = false;
        }
        plhs[0] = zxCreateStructMatrix(0, 0, 0, nullptr);
        if (nlhs >= 2) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
}

heldFunctionC::~heldFunctionC() { release(); }

bool heldFunctionC::waitHeld(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, timeout, [this] { return held; });
}

void heldFunctionC::release() {
    std::lock_guard<std::mutex> hold(lock);
    // Nothing sets this back: one object holds calls only until its first release.
    released = true;
    changed.notify_all();
}

}  // namespace vindar::test
