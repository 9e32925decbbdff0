// Plain-socket ping-pong over loopback TCP or an AF_UNIX stream pair, timed per round trip.
//
// The baseline deliberately uses the system's sockets directly, not the platform layer under the
// module: it is the yardstick that tells what the layer, the protocol and the host hand-off add.
#include "bench/raw_ping_pong.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vindar::bench {

namespace {

std::string failure(const char* what) { return std::string("raw ping-pong: ") + what + ": " + std::strerror(errno); }

// A descriptor that closes itself, so that a failing set-up leaks nothing.
class fdC {
public:
    explicit fdC(int fd = -1) : fd(fd) {}
    ~fdC() { reset(); }
    fdC(const fdC&) = delete;
    fdC& operator=(const fdC&) = delete;
    int get() const { return fd; }
    void reset(int to = -1) {
        if (fd >= 0) ::close(fd);
        fd = to;
    }

private:
    int fd;
};

bool sendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receiveAll(int fd, char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, data, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Connects a loopback TCP pair through a listener on a port the system picks.
void tcpPair(fdC& a, fdC& b) {
    fdC listener(::socket(AF_INET, SOCK_STREAM, 0));
    if (listener.get() < 0) throw failure("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) throw failure("bind");
    if (::listen(listener.get(), 1) != 0) throw failure("listen");
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw failure("getsockname");
    a.reset(::socket(AF_INET, SOCK_STREAM, 0));
    if (a.get() < 0) throw failure("socket");
    if (::connect(a.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw failure("connect");
    b.reset(::accept(listener.get(), nullptr, nullptr));
    if (b.get() < 0) throw failure("accept");
}

void unixPair(fdC& a, fdC& b) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw failure("socketpair");
    a.reset(fds[0]);
    b.reset(fds[1]);
}

}  // namespace

latencyStatsC rawPingPong(rawTransport transport, std::size_t requestBytes, std::size_t replyBytes,
                          const budgetC& budget) {
    fdC near, far;
    if (transport == rawTransport::tcp)
        tcpPair(near, far);
    else
        unixPair(near, far);

    // The answering side reads each whole request before it answers, as a server must; it ends when
    // the asking side shuts its end down.
    std::thread answering([&, fd = far.get()] {
        std::vector<char> request(requestBytes), reply(replyBytes, 7);
        while (receiveAll(fd, request.data(), request.size()) && sendAll(fd, reply.data(), reply.size())) {
        }
    });

    std::vector<char> request(requestBytes, 4), reply(replyBytes);
    latencyStatsC stats;
    stats.reserve(budget.calls);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + budget.time;
    bool ok = true;
    for (std::size_t i = 0; ok && i < budget.warmup + budget.calls; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (t0 >= end && stats.count() > 0) break;
        ok = sendAll(near.get(), request.data(), request.size()) && receiveAll(near.get(), reply.data(), reply.size());
        const auto t1 = std::chrono::steady_clock::now();
        if (ok && i >= budget.warmup) stats.add(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    ::shutdown(near.get(), SHUT_RDWR);
    answering.join();
    if (!ok) throw std::string("raw ping-pong: the answering side ended early");
    return stats;
}

}  // namespace vindar::bench
