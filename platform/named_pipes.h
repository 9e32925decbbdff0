// The Win32 named pipes and the file calls on them: AF_UNIX sockets to meet, shared rings to talk.
#pragma once

#include <cstddef>
#include <string>

#include "platform/windows.h"

// A pipe \\.\pipe\NAME is a socket in a directory that only the user can enter (see pipe_directory.h);
// the server refuses a peer of another user id, and a client refuses a server of another user id.
// Once admitted, a client of this layer gets a shared mapping with one byte ring per direction
// (pipe_ring_link.h) and the bytes flow through it without a system call while both ends are
// awake; a client that asks for no rings (one written in a language without shared memory) speaks
// over the socket itself. docs/pipe.md describes both, for a client of another implementation.
// What the Windows pipes do and callers rely on:
//
// - One instance holds the name for its whole life: a second CreateNamedPipeA of the name, from this
//   process or another, fails with ERROR_PIPE_BUSY until the first is closed (or its process dies; a
//   socket file left behind by a process that died is replaced).
// - An instance serves one client. A client may connect as soon as the instance exists;
//   ConnectNamedPipe then answers FALSE with ERROR_PIPE_CONNECTED. While a client is connected, and
//   between DisconnectNamedPipe and the next ConnectNamedPipe, others get ERROR_PIPE_BUSY. With no
//   instance, a client gets ERROR_FILE_NOT_FOUND.
// - When the peer has left, ReadFile answers what is still buffered and then fails with
//   ERROR_BROKEN_PIPE, and WriteFile fails with ERROR_NO_DATA. After DisconnectNamedPipe the
//   server's calls fail with ERROR_PIPE_NOT_CONNECTED.
// - FlushFileBuffers returns once nothing written on this end is left unread by the peer; a peer
//   that leaves takes what it did not read with it, so the flush returns then too.
// - A peer that breaks the shared rings (an index out of bounds) ends the connection: the call
//   fails with ERROR_BAD_PIPE, and so does every later one on it.
// - CloseHandle (from any thread) wakes every call blocked on the handle, which then fails with
//   ERROR_OPERATION_ABORTED. A thread may close the server end while another waits in
//   ConnectNamedPipe, and a server may connect to its own pipe with CreateFileA.
//
// Offered: byte pipes in blocking mode, one instance per name; no overlapped calls. Security
// attributes are not applied (access is the user's own by construction); buffer sizes and the
// default time-out are accepted and not used.

namespace win32 {

inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
inline constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

inline constexpr DWORD PIPE_WAIT = 0x0;
inline constexpr DWORD PIPE_NOWAIT = 0x1;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x0;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x0;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
inline constexpr DWORD PIPE_ACCEPT_REMOTE_CLIENTS = 0x0;
inline constexpr DWORD PIPE_REJECT_REMOTE_CLIENTS = 0x8;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_READ_DATA = 0x1;
inline constexpr DWORD FILE_WRITE_DATA = 0x2;
inline constexpr DWORD FILE_APPEND_DATA = 0x4;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// The server end of a new pipe instance, or INVALID_HANDLE_VALUE with the last error set:
// ERROR_PIPE_BUSY when the name is held (ERROR_ACCESS_DENIED with FILE_FLAG_FIRST_PIPE_INSTANCE),
// ERROR_INVALID_NAME for a path that is no pipe name, ERROR_INVALID_PARAMETER for what is not offered
// (message mode, PIPE_NOWAIT, overlapped, more than one instance), ERROR_ACCESS_DENIED when the pipe
// directory is not safe to use.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);

// Waits until a client is connected to the instance (TRUE). FALSE with ERROR_PIPE_CONNECTED when a
// client connected before the call; with ERROR_PIPE_NOT_CONNECTED when another thread disconnected
// the instance during the wait; with ERROR_OPERATION_ABORTED when the handle was closed.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);

// Ends the instance's connection (unread data is lost, the client's calls fail) and wakes a thread
// waiting in ConnectNamedPipe; the instance takes its next client with the next ConnectNamedPipe.
BOOL DisconnectNamedPipe(HANDLE pipe);

// Opens the client end of a pipe (creationDisposition OPEN_EXISTING). Other paths are not offered
// (ERROR_NOT_SUPPORTED). The access asked for (GENERIC_READ, GENERIC_WRITE) must fit the server's
// open mode, else ERROR_ACCESS_DENIED.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Blocking, byte mode: ReadFile answers as soon as some bytes are there (at most toRead); a read of 0
// bytes succeeds at once. WriteFile returns when every byte has been handed to the pipe.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);

// Not of the Windows services, where an overlapped ReadFile waited for with GetOverlappedResultEx
// and cancelled with CancelIoEx does the same: ReadFile with a time limit in milliseconds (INFINITE:
// none). When no byte has come within it, fails with ERROR_TIMEOUT, *bytesRead 0, and the pipe is
// as it was: a later read takes what comes after.
BOOL ReadFileWithin(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, DWORD milliseconds);
// Likewise WriteFile, which fails with ERROR_TIMEOUT when the peer has not made room for every byte
// within the limit (*bytesWritten tells how many went), and FlushFileBuffers, when the peer has not
// read everything within it.
BOOL WriteFileWithin(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD bytesWritten, DWORD milliseconds);
BOOL FlushFileBuffersWithin(HANDLE file, DWORD milliseconds);

// Returns once the peer has read everything written on this end.
BOOL FlushFileBuffers(HANDLE file);

// The processes at the two ends of a connected pipe, asked of either end: the client's and the
// server's. FALSE with ERROR_INVALID_HANDLE for a handle that is no pipe, ERROR_PIPE_NOT_CONNECTED
// when the end has no connection, ERROR_NOT_SUPPORTED when the system does not tell the peer's.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId);
BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG serverProcessId);

// Copies up to bufferSize of the bytes waiting to be read without taking them, and never waits;
// totalBytesAvail answers all that wait (bytesLeftThisMessage is 0: byte pipes only). Once the peer
// has left and nothing waits, fails with ERROR_BROKEN_PIPE, as ReadFile does.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, LPDWORD totalBytesAvail,
                   LPDWORD bytesLeftThisMessage);

// Not of the Windows services, but of how this system keeps a pipe, for what callers tell their
// users: the path of the socket file that stands for the pipe (see pipe_directory.h; nothing about
// it is checked), or empty for a path that is no pipe name; and the longest such path the system
// takes (an AF_UNIX address). A pipe whose socket path is longer cannot exist here: creating or
// opening it fails with ERROR_FILENAME_EXCED_RANGE.
std::string pipeSocketPath(LPCSTR pipePath);
inline constexpr std::size_t pipeSocketPathLimit = 107;

}  // namespace win32
