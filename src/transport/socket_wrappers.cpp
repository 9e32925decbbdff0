// The thin socket wrappers: which failures become which exception, and the wording of socket failures.
#include "transport/socket_wrappers.h"

#include <string>

namespace vindar {

using namespace win32;

// Turns failed socket and system calls into C++ exceptions. Socket creation and system errors are
// thrown as std::string texts, while bind, listen, accept, close and shutdown throw the bare error
// number, which a caller can put into words with sockErrorText. That function looks the number up
// in this table by a linear search, so the rows need not stay sorted. A server calls createSocket,
// bindSocket, listenSocket and then acceptSocket for a connection.
const std::array<sockErrorRow, 50> sockErrorTable = {{
    {0, "No error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open sockets"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Net connection reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network system is unavailable"},
    {10092, "Winsock version out of range"},
    {10093, "WSAStartup not yet called"},
    {10101, "Graceful shutdown in progress"},
    {11001, "Host not found"},
    {11004, "No host data of that type was found"},
}};

// For example, "Socket Send Failed" with 10054 gives "Socket Send Failed Sock Failure ID =10054
// Connection reset by peer" and a line end.
std::string sockErrorText(const char* prefix, std::int32_t code) {
    const char* text = "Unknown error";
    for (const sockErrorRow& row : sockErrorTable) {
        if (row.code == code) {
            text = row.text;
            break;
        }
    }
    std::string message;
    // The blank is added even when the prefix ends in one, so the text from createSocket has two
    // blanks after its colon.
    if (prefix != nullptr) {
        message += prefix;
        message += ' ';
    }
    message += "Sock Failure ID =";
    message += std::to_string(code);
    message += ' ';
    message += text;
    message += '\n';
    return message;
}

// Call it straight after the failure: another Winsock call on this thread may replace the code.
std::string sockErrorTextLast(const char* prefix) { return sockErrorText(prefix, WSAGetLastError()); }

void throwLastSystemError() {
    // Read before anything else, since the calls below can change the thread's last error.
    DWORD code = GetLastError();
    LPSTR buffer = nullptr;
    // With the allocate flag the system stores a pointer to its own block in buffer, hence the
    // cast of buffer's address. Inserts are ignored because no arguments are passed for markers
    // such as %1.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        // The system has no text for this number: say at least which number it was.
        throw std::string("Unknown system error " + std::to_string(code) + "\r\n");
    }
    // The text is copied first so that the system's block can be released before the throw leaves
    // the function.
    std::string message(buffer, length);
    LocalFree(buffer);
    throw message;
}

SOCKET createSocket() {
    SOCKET created = win32::socket(2, 1, 0);
    if (created == INVALID_SOCKET) throw sockErrorTextLast("socket() failed: ");
    // The duplicate is not inheritable and the inheritable original goes in the same call, so no
    // child process of the host ever holds one of our connections.
    HANDLE duplicate = nullptr;
    // After this call only the duplicate may be used. The access mask of 0 has no effect, because
    // the same-access flag copies the original's rights.
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(created), GetCurrentProcess(), &duplicate, 0,
                         FALSE, DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) {
        // DuplicateHandle reports through GetLastError, so this is a system text and not a row of
        // the table.
        throwLastSystemError();
    }
    return reinterpret_cast<SOCKET>(duplicate);
}

// The cast fixes the thrown type: a catch clause does no numeric conversion, so handlers must name
// std::int32_t or the same type.
void bindSocket(SOCKET s, const sockaddr* address, int addressLength) {
    if (win32::bind(s, address, addressLength) == SOCKET_ERROR) throw static_cast<std::int32_t>(WSAGetLastError());
}

void listenSocket(SOCKET s, int backlog) {
    if (win32::listen(s, backlog) == SOCKET_ERROR) throw static_cast<std::int32_t>(WSAGetLastError());
}

SOCKET acceptSocket(SOCKET listening, std::uint32_t* peerAddress) {
    sockaddr_in peer{};
    // Goes in as the room available in peer and comes back as the size of the address written.
    int length = sizeof peer;
    SOCKET accepted = win32::accept(listening, reinterpret_cast<sockaddr*>(&peer), &length);
    if (accepted == INVALID_SOCKET) throw static_cast<std::int32_t>(WSAGetLastError());
    // Reached only on success, so a failed accept leaves the caller's variable unchanged.
    if (peerAddress != nullptr) *peerAddress = peer.sin_addr.s_addr;
    return accepted;
}

void closeSocket(SOCKET s) {
    if (win32::closesocket(s) == SOCKET_ERROR) throw static_cast<std::int32_t>(WSAGetLastError());
}

void shutdownAndClose(SOCKET s) {
    // A socket that cannot be shut down is left as it is: nothing is closed.
    if (win32::shutdown(s, SD_BOTH) == SOCKET_ERROR) throw static_cast<std::int32_t>(WSAGetLastError());
    // Can throw as well, so the number a caller catches does not tell which of the two steps
    // failed.
    closeSocket(s);
}

}  // namespace vindar
