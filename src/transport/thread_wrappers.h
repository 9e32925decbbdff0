// The thin thread wrappers: start, wait for and release threads, sleep and yield.
#pragma once

#include "platform/windows.h"

namespace vindar {

// Starts start(argument) at once with the default stack. Answers true when the thread could not be
// created (nothing stored); on success stores the handle and the id where places are given.
bool startThread(win32::LPTHREAD_START_ROUTINE start, void* argument, win32::HANDLE* handle,
                 win32::DWORD* threadId);

// Waits without time limit for the thread to end; true when the wait ended otherwise.
bool waitThread(win32::HANDLE thread);

// True on success.
bool closeThreadHandle(win32::HANDLE handle);

void sleepMs(win32::DWORD milliseconds);

// Gives up the rest of the time slice.
void yieldCpu();

}  // namespace vindar
