// The calling thread's last error, one slot shared by GetLastError and WSAGetLastError as on Windows.
#include "platform/winsock2.h"

namespace win32 {

namespace {
// Plain data, so it needs no construction and is usable from any thread at any time, even while
// static objects are being built or torn down.
thread_local DWORD lastError = 0;
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }
int WSAGetLastError() { return static_cast<int>(lastError); }
void WSASetLastError(int code) { lastError = static_cast<DWORD>(code); }

}  // namespace win32
