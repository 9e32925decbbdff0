// The thin thread wrappers: start, wait for and release threads, sleep and yield.
#include "transport/thread_wrappers.h"

namespace vindar {

using namespace win32;

bool startThread(LPTHREAD_START_ROUTINE start, void* argument, HANDLE* handle, DWORD* threadId) {
    DWORD id = 0;
    HANDLE created = CreateThread(nullptr, 0, start, argument, 0, &id);
    if (created == nullptr) return true;
    if (handle != nullptr) *handle = created;
    if (threadId != nullptr) *threadId = id;
    return false;
}

bool waitThread(HANDLE thread) { return WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0; }

bool closeThreadHandle(HANDLE handle) { return CloseHandle(handle) != FALSE; }

void sleepMs(DWORD milliseconds) { Sleep(milliseconds); }

void yieldCpu() { Sleep(0); }

}  // namespace vindar
