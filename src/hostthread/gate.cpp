// gate.cpp: gateC, a latch with a value, built on a Win32 manual-reset event and a critical section.
#include "hostthread/gate.h"

#include <chrono>
#include <exception>
#include <string>

namespace vindar {

gateC::gateC() {
    win32::InitializeCriticalSectionAndSpinCount(&lock, lockSpinCount);
    // Manual reset, so that one open releases every waiter and the gate stays open; it starts closed.
    event = win32::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        win32::DeleteCriticalSection(&lock);
        throw std::string("gateC::gateC: unexpected failure");
    }
}

gateC::~gateC() noexcept(false) {
    win32::DeleteCriticalSection(&lock);
    const bool closed = win32::CloseHandle(event) != FALSE;
    // A job's gate dies on the stack of a thread that may be unwinding from runInZ: a second exception
    // there would end the process, so the failure is only raised when nothing else is in flight.
    if (!closed && std::uncaught_exceptions() == 0) {
        throw std::string("gateC::~gateC: unexpected failure");
    }
}

void gateC::open(std::int32_t v) {
    win32::EnterCriticalSection(&lock);
    value = v;
    const bool signalled = win32::SetEvent(event) != FALSE;
    if (signalled) opened.store(true, std::memory_order_release);
    win32::LeaveCriticalSection(&lock);
    if (!signalled) {
        throw std::string("gateC::open: unexpected failure");
    }
}

void gateC::close() {
    opened.store(false, std::memory_order_relaxed);
    if (win32::ResetEvent(event) == FALSE) {
        throw std::string("gateC::close: unexpected failure");
    }
}

bool gateC::isopen() {
    switch (win32::WaitForSingleObject(event, 0)) {
    case win32::WAIT_OBJECT_0:
        return true;
    case win32::WAIT_TIMEOUT:
        return false;
    default:
        throw std::string("gateC::isopen: unexpected failure");
    }
}

bool gateC::spinUntilOpen(std::uint32_t spinMicroseconds) const {
    if (spinMicroseconds == 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
    for (;;) {
        // The clock is read once in a while only: the look at the flag is what must be quick.
        for (int i = 0; i < 64; ++i) {
            if (opened.load(std::memory_order_acquire)) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

std::int32_t gateC::wait(std::uint32_t spinMicroseconds) {
    spinUntilOpen(spinMicroseconds);
    if (win32::WaitForSingleObject(event, win32::INFINITE) != win32::WAIT_OBJECT_0) {
        throw std::string("gateC::wait: unexpected failure");
    }
    // The opener stores the value under this lock before it signals, and holds the lock until it has
    // signalled: once we have the lock, the opener no longer touches the gate, so a waiter may destroy
    // a gate that lives on its own stack as soon as wait returns.
    win32::EnterCriticalSection(&lock);
    const std::int32_t v = value;
    win32::LeaveCriticalSection(&lock);
    return v;
}

std::int32_t gateC::waitFor(std::uint32_t timeoutMs, std::uint32_t spinMicroseconds) {
    spinUntilOpen(spinMicroseconds);
    const win32::DWORD outcome = win32::WaitForSingleObject(event, timeoutMs);
    win32::EnterCriticalSection(&lock);
    const std::int32_t v = outcome == win32::WAIT_TIMEOUT ? timedOut : value;
    win32::LeaveCriticalSection(&lock);
    return v;
}

}  // namespace vindar
