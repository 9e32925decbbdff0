// WaitOnAddress and WakeByAddress*: the Win32 waits on a word of memory, built on Linux futexes.
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/windows.h"

namespace win32 {

namespace {

long futex(volatile void* address, int operation, std::uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, const_cast<void*>(address), operation, value, timeout, nullptr, 0);
}

}  // namespace

BOOL WaitOnAddress(volatile void* address, void* compareAddress, SIZE_T size, DWORD milliseconds) {
    if (address == nullptr || compareAddress == nullptr || size != sizeof(std::uint32_t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint32_t expected;
    std::memcpy(&expected, compareAddress, sizeof expected);
    timespec relative{};
    const timespec* timeout = nullptr;
    if (milliseconds != INFINITE) {
        relative.tv_sec = static_cast<time_t>(milliseconds / 1000);
        relative.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        timeout = &relative;
    }
    // The kernel compares the word with expected under its own lock before it sleeps, so a wake that
    // follows a change of the word can never be missed.
    if (futex(address, FUTEX_WAIT_PRIVATE, expected, timeout) == 0) return TRUE;
    switch (errno) {
    case EAGAIN:  // the word had already changed
    case EINTR:   // a signal: a spurious return, the caller looks again
        return TRUE;
    case ETIMEDOUT:
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

void WakeByAddressAll(void* address) {
    futex(address, FUTEX_WAKE_PRIVATE, static_cast<std::uint32_t>(std::numeric_limits<int>::max()), nullptr);
}

void WakeByAddressSingle(void* address) { futex(address, FUTEX_WAKE_PRIVATE, 1, nullptr); }

}  // namespace win32
