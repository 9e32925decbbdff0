// gate.h: gateC, a latch with a value that threads wait on until another thread opens it.
#ifndef VINDAR_HOSTTHREAD_GATE_H
#define VINDAR_HOSTTHREAD_GATE_H

#include <cstdint>

#include "platform/windows.h"

namespace vindar {

// A manual-reset event plus the value of the last open. While the gate is closed, wait blocks; open
// releases every waiter at once and the gate stays open until someone closes it. The value tells the
// released threads why they were let go: 0 go on (or done), 2 shutdown in progress. 1 is never opened
// with: it is what waitFor answers when its time ran out.
//
// Any thread may call any operation. The value is written under the lock before the event is
// signalled and read under the lock after the wait, so a released waiter sees the value of the open
// that released it or of a later one. close does not take the lock: a caller that must close the gate
// together with other state holds a lock of its own around it.
class gateC {
public:
    static constexpr std::int32_t timedOut = 1;

    gateC();
    // Throws only when the event cannot be closed and no other exception is on its way out.
    ~gateC() noexcept(false);
    gateC(const gateC&) = delete;
    gateC& operator=(const gateC&) = delete;

    void open(std::int32_t v);
    void close();
    bool isopen();
    std::int32_t wait();
    // Waits at most timeoutMs milliseconds; answers timedOut (1) when the time ran out, the stored value
    // otherwise. Never throws: a wait that fails in another way answers the stored value.
    std::int32_t waitFor(std::uint32_t timeoutMs);

private:
    win32::CRITICAL_SECTION lock;
    win32::HANDLE event;
    std::int32_t value = 0;
};

}  // namespace vindar

#endif
