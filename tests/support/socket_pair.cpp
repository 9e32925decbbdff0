// socketPairC and listenerC: loopback connections for tests, over the WinSock layer.
#include "support/socket_pair.h"

#include <cstring>
#include <stdexcept>
#include <future>
#include <memory>
#include <thread>

namespace vindar::test {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed with " + std::to_string(win32::WSAGetLastError()));
}

void startWinsock() {
    // A static local is initialised once even when threads race, and its result is kept for later
    // calls.
    static const bool started = [] {
        win32::WSADATA data;
        return win32::WSAStartup(win32::MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        fail("WSAStartup");
}

win32::sockaddr_in loopback(std::uint16_t port) {
    win32::sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = win32::AF_INET;
    address.sin_port = win32::htons(port);
    address.sin_addr.s_addr = win32::inet_addr("127.0.0.1");
    return address;
}

}  // namespace

listenerC::listenerC() {
    startWinsock();
    socket = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
    if (socket == win32::INVALID_SOCKET)
        fail("socket");
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // getsockname below reads back which one it was.
    win32::sockaddr_in address = loopback(0);
    if (win32::bind(socket, reinterpret_cast<win32::sockaddr*>(&address), sizeof address) != 0)
        fail("bind");
    if (win32::listen(socket, 16) != 0)
        fail("listen");
    int length = sizeof address;
    if (win32::getsockname(socket, reinterpret_cast<win32::sockaddr*>(&address), &length) != 0)
        fail("getsockname");
    portNumber = win32::ntohs(address.sin_port);
}

listenerC::~listenerC() { win32::closesocket(socket); }

win32::SOCKET listenerC::accept() {
    win32::SOCKET s = win32::accept(socket, nullptr, nullptr);
    if (s == win32::INVALID_SOCKET)
        fail("accept");
    return s;
}

socketPairC::socketPairC() {
    // Constructed first because its constructor also starts WinSock, which the socket call below
    // needs. It closes when this constructor ends; the accepted socket lives on independently.
    listenerC listener;
    sockets[0] = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
    if (sockets[0] == win32::INVALID_SOCKET)
        fail("socket");
    win32::sockaddr_in address = loopback(listener.port());
    // The listen backlog completes the connection, so connecting first and accepting after is safe.
    if (win32::connect(sockets[0], reinterpret_cast<win32::sockaddr*>(&address), sizeof address) != 0)
        fail("connect");
    sockets[1] = listener.accept();
}

socketPairC::~socketPairC() {
    win32::closesocket(sockets[0]);
    win32::closesocket(sockets[1]);
}

void socketPairC::close(win32::SOCKET end) { win32::closesocket(end); }

// The namespace is needed: unqualified, the name would find this member again and recurse without
// end.
void socketPairC::shutdownSend(win32::SOCKET end) { test::shutdownSend(end); }

void shutdownSend(win32::SOCKET socket) { win32::shutdown(socket, win32::SD_SEND); }

void sendAll(win32::SOCKET socket, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One send may take only part of the bytes: if 4 of 10 go out, the next round sends 6 from
        // offset 4.
        const int n = win32::send(socket, reinterpret_cast<const char*>(bytes.data()) + done,
                                  static_cast<int>(bytes.size() - done), 0);
        if (n <= 0)
            fail("send");
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> readToEnd(win32::SOCKET socket) {
    std::vector<std::uint8_t> out;
    char block[4096];
    for (;;) {
        const int n = win32::recv(socket, block, sizeof block, 0);
        // Zero means the peer ended its sending; an error also ends the loop, and the bytes
        // received so far are returned.
        if (n <= 0)
            return out;
        out.insert(out.end(), block, block + n);
    }
}

// The peek runs on a thread of its own, so that bytes which never come fail the wait in time instead of
// blocking the test; such a peek ends when the test closes the socket.
bool waitArrived(win32::SOCKET socket, std::uint32_t count, std::chrono::milliseconds timeout) {
    // Shared with the thread, because after a timeout this function returns while the detached
    // thread may still be waiting to set the result.
    auto arrived = std::make_shared<std::promise<bool>>();
    std::future<bool> result = arrived->get_future();
    std::thread([socket, count, arrived] {
        std::vector<char> peek(count);
        // Peeking leaves the bytes queued for the real read. If the connection ends early, n falls
        // short of count and the answer is false.
        const int n = win32::recv(socket, peek.data(), static_cast<int>(count), win32::MSG_PEEK | win32::MSG_WAITALL);
        arrived->set_value(n == static_cast<int>(count));
    }).detach();
    // The result is fetched only when ready, since get would otherwise block past the timeout.
    return result.wait_for(timeout) == std::future_status::ready && result.get();
}

// Polls: what is awaited (a read returning inside another thread's channel) has no signal of its own.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it is tried at least once even with a zero
    // timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace vindar::test
