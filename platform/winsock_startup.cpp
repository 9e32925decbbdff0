// WSAStartup and WSACleanup: counted starts of the socket layer, versions 1.1 to 2.2.
#include "platform/winsock_startup.h"

#include <atomic>
#include <cstring>

#include "platform/winsock2.h"

namespace win32 {

namespace {
// Keeps one process-wide count of starts, raised by each successful WSAStartup and lowered by each
// successful WSACleanup. winsockReady only reads it, and reports ready while it is above zero.
// Rejected calls leave it unchanged.
std::atomic<int> startCount{0};
constexpr WORD highestVersion = MAKEWORD(2, 2);
}  // namespace

bool winsockReady() {
    if (startCount.load(std::memory_order_acquire) > 0) return true;
    WSASetLastError(WSANOTINITIALISED);
    return false;
}

int WSAStartup(WORD versionRequested, LPWSADATA data) {
    BYTE major = LOBYTE(versionRequested);
    BYTE minor = HIBYTE(versionRequested);
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    if (data == nullptr) return WSAEFAULT;
    // The major version is the low byte: a request for 3.0 is granted as 2.2, one for 1.1 as
    // asked.
    bool aboveHighest = major > 2 || (major == 2 && minor > 2);
    std::memset(data, 0, sizeof *data);
    data->wVersion = aboveHighest ? highestVersion : versionRequested;
    data->wHighVersion = highestVersion;
    std::strcpy(data->szDescription, "Vindar sockets on POSIX");
    std::strcpy(data->szSystemStatus, "Running");
    startCount.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int WSACleanup() {
    int count = startCount.load(std::memory_order_acquire);
    // A failed exchange reloads count, so zero is checked again before each retry. With a separate
    // check and decrement, two threads could both take the last start and leave -1.
    do {
        if (count <= 0) {
            WSASetLastError(WSANOTINITIALISED);
            return SOCKET_ERROR;
        }
    } while (!startCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    return 0;
}

}  // namespace win32
