// The Win32 kernel services the module calls (threads, waits, events, critical sections, handles, error texts, clock), implemented on POSIX.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Everything lives in namespace win32, so that these names never meet the POSIX ones (clock, ...) of a
// file that also includes the system headers. Module code says `using namespace win32;`; where a POSIX
// header is visible too, qualify (`win32::clock()`).
//
// Handles (threads, events, sockets, pipes) are ids that this layer hands out once and never again in
// the process's life, so a stale value held by one thread can never name a newer object.

#ifndef WINAPI
#define WINAPI
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

namespace win32 {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using PULONG = ULONG*;
using UINT = unsigned int;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using SIZE_T = std::size_t;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using HANDLE = void*;
using LPHANDLE = HANDLE*;
using HLOCAL = void*;
using HMODULE = void*;

// The value CreateFileA and CreateNamedPipeA answer on failure, and also what GetCurrentProcess answers.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// ---- last error -------------------------------------------------------------------------------------
// One slot per thread, shared with WSAGetLastError/WSASetLastError as on Windows.
DWORD GetLastError();
void SetLastError(DWORD code);

// System error numbers (files, pipes, handles, waits).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_BAD_PIPE = 230;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_LISTENING = 536;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// ---- handles ----------------------------------------------------------------------------------------
BOOL CloseHandle(HANDLE handle);
HANDLE GetCurrentProcess();  // the pseudo handle of this process (the same bits as INVALID_HANDLE_VALUE)

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// Only within this process. For a socket, pipe or file the new handle's descriptor is close-on-exec
// unless inherit is true; with DUPLICATE_CLOSE_SOURCE the source handle is retired by the same call.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD desiredAccess, BOOL inherit, DWORD options);

// ---- threads and waits ------------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;  // not offered: CreateThread fails with ERROR_NOT_SUPPORTED

// Starts the thread at once. Stack size 0 means the default. Answers a handle that
// WaitForSingleObject waits on until the thread has returned, or NULL with the last error set.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();  // never 0, unique in the process's life

// Thread and event handles. Timeout in milliseconds, or INFINITE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD milliseconds);

// ---- waits on an address ---------------------------------------------------------------------------
// Sleeps while the size bytes at address still equal those at compareAddress, until a wake on the
// address, the timeout (milliseconds, or INFINITE) or a spurious return, which callers must allow
// for by looking again. Answers TRUE when woken (or when the bytes already differed), FALSE with
// ERROR_TIMEOUT when the time ran out. Only sizes of 4 bytes are taken here (ERROR_INVALID_PARAMETER
// for others): that is the width every user of it needs. Within this process only.
BOOL WaitOnAddress(volatile void* address, void* compareAddress, SIZE_T size, DWORD milliseconds);
// Wakes every thread, or one thread, waiting on the address. The address need not be valid memory
// any more: a waker may call it after the object that held the word is gone, and a thread woken by
// such a late wake looks at its own word again and sleeps on.
void WakeByAddressAll(void* address);
void WakeByAddressSingle(void* address);

// ---- events -----------------------------------------------------------------------------------------
// A named event is shared by every CreateEventA of the same name in this process (the second one
// answers the existing event and sets ERROR_ALREADY_EXISTS).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- critical sections ------------------------------------------------------------------------------
// Recursive: the owning thread may enter again and must leave as often as it entered. The storage is
// inline so that a critical section needs no allocation and can live in a static object.
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---- error texts ------------------------------------------------------------------------------------
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }

// FORMAT_MESSAGE_FROM_SYSTEM gives this layer's text for a system or WinSock error number, ending in
// "\r\n" as the system's texts do; FORMAT_MESSAGE_FROM_STRING copies the given text. Inserts are not
// expanded (callers pass FORMAT_MESSAGE_IGNORE_INSERTS). With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer
// is really a char** that receives a block to be released with LocalFree. Answers the number of
// characters stored without the terminating zero, or 0 with the last error set
// (ERROR_MR_MID_NOT_FOUND for a number without text, ERROR_INSUFFICIENT_BUFFER for a short buffer).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);  // answers NULL on success

// ---- clock ------------------------------------------------------------------------------------------
// The Windows C library's clock: wall time since the process started, 1000 ticks a second. (The Linux
// one counts processor time, which barely moves while a thread waits.)
using clock_t = long;
inline constexpr clock_t CLOCK_TICKS_PER_SEC = 1000;
clock_t clock();

}  // namespace win32
