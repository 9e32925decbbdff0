// gate.h: gateC, a latch with a value that threads wait on until another thread opens it.
#ifndef VINDAR_HOSTTHREAD_GATE_H
#define VINDAR_HOSTTHREAD_GATE_H

#include <atomic>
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
    // The locks of the hand-off to Zelmar's thread (each gate's, the manager's) are held for a few
    // instructions at a time, and the thread that wants one has usually just been woken by its
    // holder, which is about to leave it. Spinning that long is far cheaper than sleeping and being
    // woken once more; it is the spin count Windows itself gives such locks.
    static constexpr win32::DWORD lockSpinCount = 4000;

    gateC();
    // Throws only when the event cannot be closed and no other exception is on its way out.
    ~gateC() noexcept(false);
    gateC(const gateC&) = delete;
    gateC& operator=(const gateC&) = delete;

    void open(std::int32_t v);
    void close();
    bool isopen();
    // Both waits may first spin for up to spinMicroseconds, watching for the gate to open, before they
    // sleep on the event. Where the opener is known to come within microseconds (a job that is
    // running, the next call of a simulator that is being answered) this saves the two context
    // switches of a sleep and a wake-up, which cost more than the wait itself. The answer is the
    // same either way: the event always has the last word.
    std::int32_t wait(std::uint32_t spinMicroseconds = 0);
    // Waits at most timeoutMs milliseconds (after the spin); answers timedOut (1) when the time ran out,
    // the stored value otherwise. Never throws: a wait that fails in another way answers the stored value.
    std::int32_t waitFor(std::uint32_t timeoutMs, std::uint32_t spinMicroseconds = 0);

private:
    // Watches opened for at most the given time; true when it saw the gate open.
    bool spinUntilOpen(std::uint32_t spinMicroseconds) const;

    win32::CRITICAL_SECTION lock;
    win32::HANDLE event;
    std::int32_t value = 0;
    // Follows the event for the spinning waits only: set once the event is set, cleared before it is
    // reset. A spinner that reads it at the wrong moment goes on to the event, which decides.
    std::atomic<bool> opened{false};
};

}  // namespace vindar

#endif
