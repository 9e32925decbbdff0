// criticalSectionC: a Win32 critical section owned by the object it guards, as a standard lockable.
#pragma once

#include "platform/windows.h"
#include "sync/thread_annotations.h"

namespace vindar {

// Created with its owner and deleted with it. lock, unlock and try_lock make it a standard Lockable,
// so std::lock_guard, std::unique_lock and std::scoped_lock take it; code whose shared state is
// annotated holds it through lockHoldC below, which clang's analysis can see (the standard library's
// own guards carry no annotations here). Recursive, as every critical section is.
class CAPABILITY("critical section") criticalSectionC {
public:
    criticalSectionC() { win32::InitializeCriticalSection(&section); }
    // A spin count lets a waiter spin that long before it sleeps, for locks held only for moments.
    explicit criticalSectionC(win32::DWORD spinCount) {
        win32::InitializeCriticalSectionAndSpinCount(&section, spinCount);
    }
    ~criticalSectionC() { win32::DeleteCriticalSection(&section); }
    criticalSectionC(const criticalSectionC&) = delete;
    criticalSectionC& operator=(const criticalSectionC&) = delete;

    void lock() ACQUIRE() { win32::EnterCriticalSection(&section); }
    void unlock() RELEASE() { win32::LeaveCriticalSection(&section); }
    bool try_lock() TRY_ACQUIRE(true) { return win32::TryEnterCriticalSection(&section) != 0; }

private:
    win32::CRITICAL_SECTION section;
};

// Holds a critical section for one scope, so that a throwing operation cannot leave it entered.
class SCOPED_CAPABILITY lockHoldC {
public:
    explicit lockHoldC(criticalSectionC& held) ACQUIRE(held) : held(held) { held.lock(); }
    ~lockHoldC() RELEASE() { held.unlock(); }
    lockHoldC(const lockHoldC&) = delete;
    lockHoldC& operator=(const lockHoldC&) = delete;

private:
    criticalSectionC& held;
};

}  // namespace vindar
