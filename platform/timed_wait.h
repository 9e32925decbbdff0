// A wait on a condition for a number of milliseconds or for good (INFINITE), as Win32 waits count time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/windows.h"

namespace win32 {

// Answers whether ready() held at the end. The deadline is on the steady clock, so a change of the
// wall clock neither shortens nor stretches the wait. A zero timeout only looks, as on Windows: a
// condition wait until "now" still enters the kernel and sleeps for the timer's slack (tens of
// microseconds), which callers that poll once per call cannot afford.
template <class Ready>
bool timedWait(std::condition_variable& changed, std::unique_lock<std::mutex>& held, DWORD milliseconds,
               Ready ready) {
    if (milliseconds == 0) return ready();
    if (milliseconds == INFINITE) {
        changed.wait(held, ready);
        return true;
    }
    return changed.wait_until(held, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds),
                              ready);
}

}  // namespace win32
