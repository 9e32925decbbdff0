// Plain-socket ping-pong over loopback TCP or an AF_UNIX stream pair, timed per round trip.
//
// The baseline deliberately uses the system's sockets directly, not the platform layer under the
// module: it is the yardstick that tells what the layer, the protocol and the host hand-off add.
#include "bench/raw_ping_pong.h"

#include "bench/raw_ring_ping_pong.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// spin: asks again at once while nothing has come, for up to a millisecond, and only then waits in
// the receive: the ends spin through a run of back-to-back round trips, but a pair left connected
// between runs holds no processor.
bool receiveAll(int fd, char* data, std::size_t n, bool spin) {
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (n > 0) {
        const bool spinning = spin && std::chrono::steady_clock::now() < spinUntil;
        const ssize_t got = ::recv(fd, data, n, spinning ? MSG_DONTWAIT : 0);
        if (got < 0 && (errno == EINTR || (spinning && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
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

struct rawPingPongC::stateC {
    std::unique_ptr<rawRingPingPongC> ring;
    fdC near, far;
    std::thread answering;
    std::vector<char> request, reply;
    bool spin = false;
};

rawPingPongC::rawPingPongC(rawTransport transport, std::size_t requestBytes, std::size_t replyBytes)
    : state(std::make_unique<stateC>()) {
    if (transport == rawTransport::sharedRing) {
        state->ring = std::make_unique<rawRingPingPongC>(requestBytes, replyBytes);
        return;
    }
    state->spin = transport == rawTransport::tcpSpinning;
    if (transport == rawTransport::tcp || transport == rawTransport::tcpSpinning)
        tcpPair(state->near, state->far);
    else
        unixPair(state->near, state->far);
    state->request.assign(requestBytes, 4);
    state->reply.assign(replyBytes, 0);
    // The answering side reads each whole request before it answers, as a server must; it ends when
    // the asking side shuts its end down.
    state->answering = std::thread([fd = state->far.get(), requestBytes, replyBytes, spin = state->spin] {
        std::vector<char> request(requestBytes), reply(replyBytes, 7);
        while (receiveAll(fd, request.data(), request.size(), spin) && sendAll(fd, reply.data(), reply.size())) {
        }
    });
}

rawPingPongC::~rawPingPongC() {
    if (state->ring) return;
    ::shutdown(state->near.get(), SHUT_RDWR);
    state->answering.join();
}

latencyStatsC rawPingPongC::run(const budgetC& budget, std::chrono::microseconds pause) {
    if (state->ring) return state->ring->run(budget);
    latencyStatsC stats;
    stats.reserve(budget.calls);
    const auto end = std::chrono::steady_clock::now() + budget.time;
    const int fd = state->near.get();
    for (std::size_t i = 0; i < budget.warmup + budget.calls; ++i) {
        if (pause.count() > 0 && i > 0) std::this_thread::sleep_for(pause);
        const auto t0 = std::chrono::steady_clock::now();
        if (t0 >= end && stats.count() > 0) break;
        if (!sendAll(fd, state->request.data(), state->request.size()) ||
            !receiveAll(fd, state->reply.data(), state->reply.size(), state->spin))
            throw std::string("raw ping-pong: the answering side ended early");
        const auto t1 = std::chrono::steady_clock::now();
        if (i >= budget.warmup) stats.add(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return stats;
}

}  // namespace vindar::bench
