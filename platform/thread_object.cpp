// A thread started by CreateThread: runs detached, and signals its end to those who wait on its handle.
#include "platform/thread_object.h"

#include "platform/timed_wait.h"

namespace win32 {

void threadObjectC::finished(DWORD exitCode) {
    {
        std::lock_guard<std::mutex> held(lock);
        code = exitCode;
        done = true;
    }
    changed.notify_all();
}

DWORD threadObjectC::exitCode() {
    std::lock_guard<std::mutex> held(lock);
    return code;
}

DWORD threadObjectC::wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> held(lock);
    return timedWait(changed, held, milliseconds, [this] { return done; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace win32
