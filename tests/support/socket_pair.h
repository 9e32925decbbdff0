// socketPairC: two TCP sockets connected to each other over loopback, and raw helpers around them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/winsock2.h"

namespace vindar::test {

// A real loopback connection: what one end sends, the other receives through the kernel's TCP, with
// its segmenting and its orderly close. Both ends are closed by the destructor unless taken.
class socketPairC {
public:
    socketPairC();
    ~socketPairC();
    socketPairC(const socketPairC&) = delete;
    socketPairC& operator=(const socketPairC&) = delete;

    win32::SOCKET left() const { return sockets[0]; }
    win32::SOCKET right() const { return sockets[1]; }
    // Closes one end now (an orderly close, as a peer that ends does).
    void close(win32::SOCKET end);
    // Shuts down the sending direction of one end: the other end reads what is left, then the end.
    void shutdownSend(win32::SOCKET end);

private:
    win32::SOCKET sockets[2];
};

// Shuts down the sending direction of a socket: its peer reads what is left, then the end.
void shutdownSend(win32::SOCKET socket);
// Sends every byte, in as few calls as the system allows.
void sendAll(win32::SOCKET socket, const std::vector<std::uint8_t>& bytes);
// Reads until the peer closes or resets; what arrived, in order.
std::vector<std::uint8_t> readToEnd(win32::SOCKET socket);
// Waits until at least count bytes have arrived at socket, without taking them; false when they did
// not arrive in time. Nobody else may read the socket meanwhile.
bool waitArrived(win32::SOCKET socket, std::uint32_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until done() holds, checking it over and over; false when it did not in time.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A listening socket on a free loopback port.
class listenerC {
public:
    listenerC();
    ~listenerC();
    listenerC(const listenerC&) = delete;
    listenerC& operator=(const listenerC&) = delete;

    std::uint16_t port() const { return portNumber; }
    // The next connection; the caller closes it.
    win32::SOCKET accept();

private:
    win32::SOCKET socket;
    std::uint16_t portNumber = 0;
};

}  // namespace vindar::test
