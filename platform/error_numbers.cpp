// The one table from POSIX errno values to Windows error numbers, and this layer's texts for them.
#include "platform/error_numbers.h"

#include <cerrno>

#include "platform/winsock2.h"

namespace win32 {

namespace {

// Translates the errno value of a failed POSIX call into a WinSock or a system error number, and
// turns numbers of either kind into text. One row holds both translations of an errno value, and
// findErrno is the search that both conversions share. The two setters convert and then store the
// result as the last error. errorText searches a second table by Windows number, which is how
// FormatMessageA finds its messages. Both tables are constants, so threads can read them without a
// lock.
struct errnoRow {
    int errnoValue;
    int wsa;       // WinSock number
    DWORD system;  // system error number for files, pipes and handles
};

// WinSock numbers are 10000 plus the BSD number of the same condition. EPIPE is listed as a reset
// peer; a send that our own shutdown refused is told apart by the caller (WSAESHUTDOWN).
constexpr errnoRow errnoTable[] = {
    {EPERM, WSAEACCES, ERROR_ACCESS_DENIED},
    {ENOENT, WSAEINVAL, ERROR_FILE_NOT_FOUND},
    {EINTR, WSAEINTR, ERROR_OPERATION_ABORTED},
    {EIO, WSAENETDOWN, ERROR_GEN_FAILURE},
    {EBADF, WSAEBADF, ERROR_INVALID_HANDLE},
    {EAGAIN, WSAEWOULDBLOCK, ERROR_NO_DATA},
    {ENOMEM, WSAENOBUFS, ERROR_NOT_ENOUGH_MEMORY},
    {EACCES, WSAEACCES, ERROR_ACCESS_DENIED},
    {EFAULT, WSAEFAULT, ERROR_INVALID_PARAMETER},
    {EBUSY, WSAEINVAL, ERROR_BUSY},
    {EEXIST, WSAEADDRINUSE, ERROR_ALREADY_EXISTS},
    {ENOTDIR, WSAEINVAL, ERROR_PATH_NOT_FOUND},
    {EISDIR, WSAEINVAL, ERROR_ACCESS_DENIED},
    {EINVAL, WSAEINVAL, ERROR_INVALID_PARAMETER},
    {ENFILE, WSAEMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EMFILE, WSAEMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOSPC, WSAENOBUFS, ERROR_DISK_FULL},
    {EPIPE, WSAECONNRESET, ERROR_BROKEN_PIPE},
    {ENAMETOOLONG, WSAENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOSYS, WSAEOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ENOTEMPTY, WSAENOTEMPTY, ERROR_GEN_FAILURE},
    {ELOOP, WSAELOOP, ERROR_PATH_NOT_FOUND},
    {EUSERS, WSAEUSERS, ERROR_GEN_FAILURE},
    {ENOTSOCK, WSAENOTSOCK, ERROR_INVALID_HANDLE},
    {EDESTADDRREQ, WSAEDESTADDRREQ, ERROR_INVALID_PARAMETER},
    {EMSGSIZE, WSAEMSGSIZE, ERROR_MORE_DATA},
    {EPROTOTYPE, WSAEPROTOTYPE, ERROR_INVALID_PARAMETER},
    {ENOPROTOOPT, WSAENOPROTOOPT, ERROR_INVALID_PARAMETER},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT, ERROR_NOT_SUPPORTED},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, WSAEOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT, ERROR_NOT_SUPPORTED},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT, ERROR_NOT_SUPPORTED},
    {EADDRINUSE, WSAEADDRINUSE, ERROR_PIPE_BUSY},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL, ERROR_INVALID_PARAMETER},
    {ENETDOWN, WSAENETDOWN, ERROR_GEN_FAILURE},
    {ENETUNREACH, WSAENETUNREACH, ERROR_GEN_FAILURE},
    {ENETRESET, WSAENETRESET, ERROR_BROKEN_PIPE},
    {ECONNABORTED, WSAECONNABORTED, ERROR_BROKEN_PIPE},
    {ECONNRESET, WSAECONNRESET, ERROR_BROKEN_PIPE},
    {ENOBUFS, WSAENOBUFS, ERROR_NOT_ENOUGH_MEMORY},
    {EISCONN, WSAEISCONN, ERROR_PIPE_CONNECTED},
    {ENOTCONN, WSAENOTCONN, ERROR_PIPE_NOT_CONNECTED},
    {ESHUTDOWN, WSAESHUTDOWN, ERROR_NO_DATA},
    {ETOOMANYREFS, WSAETOOMANYREFS, ERROR_GEN_FAILURE},
    {ETIMEDOUT, WSAETIMEDOUT, ERROR_SEM_TIMEOUT},
    {ECONNREFUSED, WSAECONNREFUSED, ERROR_FILE_NOT_FOUND},
    {EHOSTDOWN, WSAEHOSTDOWN, ERROR_GEN_FAILURE},
    {EHOSTUNREACH, WSAEHOSTUNREACH, ERROR_GEN_FAILURE},
    {EALREADY, WSAEALREADY, ERROR_BUSY},
    {EINPROGRESS, WSAEINPROGRESS, ERROR_IO_PENDING},
    {ESTALE, WSAESTALE, ERROR_INVALID_HANDLE},
    {EDQUOT, WSAEDQUOT, ERROR_DISK_FULL},
    {EREMOTE, WSAEREMOTE, ERROR_GEN_FAILURE},
};

// Scans from the top and stops at the first match, so if two rows had the same errno value the
// later one would never be used. This matters when adding rows, because some errno names are
// aliases on Linux: ENOTSUP equals EOPNOTSUPP there and is already covered. The result points into
// the static table and stays valid for the life of the process.
const errnoRow* findErrno(int errnoValue) {
    for (const errnoRow& row : errnoTable) {
        if (row.errnoValue == errnoValue) return &row;
    }
    // Null means the value is not listed, which includes 0. Each conversion then chooses its own
    // fallback number.
    return nullptr;
}

// One message, keyed by its Windows number. System and WinSock numbers can share the key because
// their ranges do not overlap: the system numbers used here are small, while the WinSock ones
// start above 10000.
struct textRow {
    DWORD code;
    const char* text;
};

// Each number that errnoTable can produce, and both fallbacks, has a row here, so an error set
// through the setters below can be turned into text. Keep that true when a new number enters
// errnoTable, or errorText answers null for it. The texts carry no line end, because
// FormatMessageA appends one.
constexpr textRow textTable[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object."},
    {ERROR_FILE_NOT_FOUND, "The file or pipe does not exist."},
    {ERROR_PATH_NOT_FOUND, "The path does not exist."},
    {ERROR_TOO_MANY_OPEN_FILES, "The process has too many files or sockets open."},
    {ERROR_ACCESS_DENIED, "Access to the object was refused."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation."},
    {ERROR_OUTOFMEMORY, "Out of memory."},
    {ERROR_GEN_FAILURE, "The operation failed in the system."},
    {ERROR_HANDLE_EOF, "The end of the file was reached."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file already exists."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_BROKEN_PIPE, "The other end of the pipe has been closed."},
    {ERROR_DISK_FULL, "There is no space left on the device."},
    {ERROR_SEM_TIMEOUT, "The wait timed out."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data."},
    {ERROR_INVALID_NAME, "The name is not valid."},
    {ERROR_BUSY, "The object is in use."},
    {ERROR_ALREADY_EXISTS, "An object of that name already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The name is too long."},
    {ERROR_BAD_PIPE, "The pipe is in a state that does not allow this operation."},
    {ERROR_PIPE_BUSY, "Every instance of the pipe is busy."},
    {ERROR_NO_DATA, "The pipe is closing."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is connected to the other end of the pipe."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "There are no more items."},
    {ERROR_MR_MID_NOT_FOUND, "There is no text for this error number."},
    {ERROR_PIPE_CONNECTED, "A process is already connected to the other end of the pipe."},
    {ERROR_PIPE_LISTENING, "The pipe is waiting for a process to connect to its other end."},
    {ERROR_OPERATION_ABORTED, "The operation was aborted."},
    {ERROR_IO_INCOMPLETE, "The operation has not completed yet."},
    {ERROR_IO_PENDING, "The operation is in progress."},
    {ERROR_TIMEOUT, "The operation timed out."},
    {WSAEINTR, "A blocking socket call was interrupted, for example because the socket was closed."},
    {WSAEBADF, "The file handle is not valid."},
    {WSAEACCES, "Access to the socket was refused."},
    {WSAEFAULT, "An address or length given to a socket call is not valid."},
    {WSAEINVAL, "An argument given to a socket call is not valid."},
    {WSAEMFILE, "Too many sockets are open."},
    {WSAEWOULDBLOCK, "The socket operation cannot complete at once."},
    {WSAEINPROGRESS, "A blocking socket operation is in progress."},
    {WSAEALREADY, "An operation is already in progress on the socket."},
    {WSAENOTSOCK, "The handle is not an open socket."},
    {WSAEDESTADDRREQ, "A destination address is required."},
    {WSAEMSGSIZE, "The message is too long."},
    {WSAEPROTOTYPE, "The protocol does not fit the socket type."},
    {WSAENOPROTOOPT, "The socket option or level is not known."},
    {WSAEPROTONOSUPPORT, "The protocol is not supported."},
    {WSAESOCKTNOSUPPORT, "The socket type is not supported."},
    {WSAEOPNOTSUPP, "The operation is not supported on this socket."},
    {WSAEPFNOSUPPORT, "The protocol family is not supported."},
    {WSAEAFNOSUPPORT, "The address family is not supported."},
    {WSAEADDRINUSE, "The address and port are already in use."},
    {WSAEADDRNOTAVAIL, "The address is not available on this machine."},
    {WSAENETDOWN, "The network is down."},
    {WSAENETUNREACH, "The network cannot be reached."},
    {WSAENETRESET, "The connection was reset by the network."},
    {WSAECONNABORTED, "The connection was aborted on this machine."},
    {WSAECONNRESET, "The connection was reset by the other side."},
    {WSAENOBUFS, "No buffer space is available for the socket."},
    {WSAEISCONN, "The socket is already connected."},
    {WSAENOTCONN, "The socket is not connected."},
    {WSAESHUTDOWN, "The socket has been shut down in that direction."},
    {WSAETOOMANYREFS, "Too many references to a kernel object."},
    {WSAETIMEDOUT, "The connection timed out."},
    {WSAECONNREFUSED, "The other side refused the connection."},
    {WSAELOOP, "Too many levels of symbolic links."},
    {WSAENAMETOOLONG, "The name is too long."},
    {WSAEHOSTDOWN, "The host is down."},
    {WSAEHOSTUNREACH, "There is no route to the host."},
    {WSAENOTEMPTY, "The directory is not empty."},
    {WSAEPROCLIM, "Too many processes use the sockets."},
    {WSAEUSERS, "The user quota is exceeded."},
    {WSAEDQUOT, "The disc quota is exceeded."},
    {WSAESTALE, "The file handle is stale."},
    {WSAEREMOTE, "The object is remote."},
    {WSASYSNOTREADY, "The network subsystem is not ready."},
    {WSAVERNOTSUPPORTED, "The requested sockets version is not supported."},
    {WSANOTINITIALISED, "WSAStartup has not been called."},
    {WSAEDISCON, "The other side is shutting the connection down."},
    {WSAHOST_NOT_FOUND, "The host is not known."},
    {WSATRY_AGAIN, "The host could not be looked up now; try again later."},
    {WSANO_RECOVERY, "The name lookup failed for good."},
    {WSANO_DATA, "The name is known but has no data of the requested type."},
};

}  // namespace

// For example, ECONNRESET, 104 on Linux x86 and ARM, finds its row and gives WSAECONNRESET, 10054.
// The function only converts and leaves the last error as it was.
int wsaErrorFromErrno(int errnoValue) {
    // POSIX allows the two names to have different values. On Linux they are equal and this
    // changes nothing; where they differ, EWOULDBLOCK would find no row and come out as WSAEINVAL
    // instead of WSAEWOULDBLOCK.
    if (errnoValue == EWOULDBLOCK) errnoValue = EAGAIN;
    const errnoRow* row = findErrno(errnoValue);
    // An unlisted value becomes WSAEINVAL, so the answer alone does not tell an unknown errno from
    // a real EINVAL.
    return row ? row->wsa : WSAEINVAL;
}

// Reads the other column of the same row, so one errno value can mean different things to the two
// families: ECONNREFUSED gives ERROR_FILE_NOT_FOUND here but WSAECONNREFUSED for a socket.
DWORD systemErrorFromErrno(int errnoValue) {
    // The same folding as in wsaErrorFromErrno, since the table lists only EAGAIN.
    if (errnoValue == EWOULDBLOCK) errnoValue = EAGAIN;
    const errnoRow* row = findErrno(errnoValue);
    // The fallback here is the general failure, which real rows such as EIO also give.
    return row ? row->system : ERROR_GEN_FAILURE;
}

// The value comes in as an argument and errno itself is not read here. Pass errno straight after
// the failing call, before cleanup such as close can overwrite it.
int setWsaErrorFromErrno(int errnoValue) {
    int code = wsaErrorFromErrno(errnoValue);
    // The WinSock number goes through the same SetLastError as the system numbers. The cast loses
    // nothing, since these numbers are positive.
    SetLastError(static_cast<DWORD>(code));
    return code;
}

// For files, pipes and handles; descriptorC::duplicate calls it when fcntl fails. With EMFILE it
// stores and returns ERROR_TOO_MANY_OPEN_FILES, so a caller can also branch on the result without
// reading the last error back.
DWORD setSystemErrorFromErrno(int errnoValue) {
    DWORD code = systemErrorFromErrno(errnoValue);
    SetLastError(code);
    return code;
}

// Takes a Windows number, not an errno value: 2 finds the text of ERROR_FILE_NOT_FOUND, and 0
// finds the success text rather than null. The result is a string literal, so the caller must not
// free or change it.
const char* errorText(DWORD code) {
    for (const textRow& row : textTable) {
        if (row.code == code) return row.text;
    }
    // FormatMessageA turns this null into ERROR_MR_MID_NOT_FOUND.
    return nullptr;
}

}  // namespace win32
