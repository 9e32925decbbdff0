// An event: a signal that waiters block on, reset by hand or by each released waiter.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/kernel_object.h"

namespace win32 {

// Any thread may set, reset or wait. A manual-reset event stays signalled and releases every waiter
// until it is reset; an auto-reset event releases exactly one waiter per set and resets itself.
class eventObjectC : public kernelObjectC {
public:
    eventObjectC(bool manualReset, bool initialState) : manual(manualReset), signalled(initialState) {}

    void set();
    void reset();
    DWORD wait(DWORD milliseconds) override;

private:
    const bool manual;
    std::mutex lock;
    std::condition_variable changed;
    bool signalled;
};

}  // namespace win32
