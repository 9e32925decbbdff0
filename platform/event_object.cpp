// An event: a signal that waiters block on, reset by hand or by each released waiter.
#include "platform/event_object.h"

#include "platform/timed_wait.h"

namespace win32 {

void eventObjectC::set() {
    {
        std::lock_guard<std::mutex> held(lock);
        signalled = true;
    }
    if (manual) {
        changed.notify_all();
    } else {
        changed.notify_one();
    }
}

void eventObjectC::reset() {
    std::lock_guard<std::mutex> held(lock);
    signalled = false;
}

DWORD eventObjectC::wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> held(lock);
    if (!timedWait(changed, held, milliseconds, [this] { return signalled; })) return WAIT_TIMEOUT;
    if (!manual) signalled = false;  // this waiter takes the signal
    return WAIT_OBJECT_0;
}

}  // namespace win32
