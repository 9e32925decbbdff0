// The one table from POSIX errno values to Windows error numbers, system and WinSock.
#pragma once

#include "platform/windows.h"

namespace win32 {

// WinSock number for an errno value (10000 + the BSD number where there is one).
int wsaErrorFromErrno(int errnoValue);

// System error number (ERROR_*) for an errno value, for files, pipes and handles.
DWORD systemErrorFromErrno(int errnoValue);

// Shorthands that set the calling thread's last error from errno (or the value given) and answer it.
int setWsaErrorFromErrno(int errnoValue);
DWORD setSystemErrorFromErrno(int errnoValue);

// This layer's text for a system or WinSock error number, without line end; null when it has none.
const char* errorText(DWORD code);

}  // namespace win32
