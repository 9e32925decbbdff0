// pipeSocketLinkC: a pipe connection whose bytes flow over the rendezvous socket itself.
#include "platform/pipe_socket_link.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace win32 {

namespace {

// The socket's bytes not yet read by the peer (for AF_UNIX: written and not yet consumed).
int unreadByPeer(int fd) {
    int pending = 0;
    return ::ioctl(fd, SIOCOUTQ, &pending) == 0 ? pending : -1;
}

}  // namespace

DWORD peerProcessOfSocket(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer || peer.pid <= 0)
        return 0;
    return static_cast<DWORD>(peer.pid);
}

pipeSocketLinkC::~pipeSocketLinkC() { ::close(fd); }

void pipeSocketLinkC::shutDown() {
    cut.store(true);
    ::shutdown(fd, SHUT_RDWR);
}

namespace {

// Waits until the socket is ready for events or until is past (timedOut); a signal that ends the
// poll early resumes it with the time left. Ready also covers an end or a failure, which the call
// that follows tells apart.
linkResultE waitReady(int fd, short events, std::chrono::steady_clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready = {fd, events, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (n > 0)
            return linkResultE::done;
        if (n == 0)
            return linkResultE::timedOut;
        if (errno != EINTR)
            return linkResultE::ended;
    }
}

std::chrono::steady_clock::time_point untilAfter(DWORD milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

linkResultE pipeSocketLinkC::read(void* into, DWORD max, DWORD& got, DWORD milliseconds) {
    got = 0;
    if (milliseconds != INFINITE)
        if (const linkResultE ready = waitReady(fd, POLLIN, untilAfter(milliseconds)); ready != linkResultE::done)
            return ready;
    for (;;) {
        const ssize_t n = ::recv(fd, into, max, 0);
        if (n > 0) {
            got = static_cast<DWORD>(n);
            return linkResultE::done;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return linkResultE::ended;  // end of stream or a reset
    }
}

linkResultE pipeSocketLinkC::write(const void* from, DWORD count, DWORD& put, DWORD milliseconds) {
    const char* next = static_cast<const char*>(from);
    put = 0;
    // With a limit, each send takes only the room there is, after a wait for room within the time
    // left; so a peer that reads a little now and then cannot stretch it.
    const bool limited = milliseconds != INFINITE;
    const auto until = limited ? untilAfter(milliseconds) : std::chrono::steady_clock::time_point{};
    while (put < count) {
        if (limited)
            if (const linkResultE ready = waitReady(fd, POLLOUT, until); ready != linkResultE::done)
                return ready;
        const ssize_t n = ::send(fd, next + put, count - put, MSG_NOSIGNAL | (limited ? MSG_DONTWAIT : 0));
        if (n < 0) {
            if (errno == EINTR || (limited && (errno == EAGAIN || errno == EWOULDBLOCK)))
                continue;
            return linkResultE::ended;
        }
        put += static_cast<DWORD>(n);
    }
    return linkResultE::done;
}

linkResultE pipeSocketLinkC::peek(void* into, DWORD max, DWORD& copied, DWORD& available) {
    copied = 0;
    available = 0;
    char probe;
    const ssize_t n = ::recv(fd, max > 0 ? into : &probe, max > 0 ? max : 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return linkResultE::ended;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? linkResultE::done : linkResultE::ended;
    int queued = 0;
    available = ::ioctl(fd, FIONREAD, &queued) == 0 ? static_cast<DWORD>(queued) : static_cast<DWORD>(n);
    copied = max > 0 ? static_cast<DWORD>(n) : 0;
    return linkResultE::done;
}

// The system tells how much of what we wrote the peer has not yet consumed, not when that changes, so
// this asks again and again: first as the wait rule lets it watch (a peer that waits in a read takes
// the bytes within microseconds), then after pauses that grow to a millisecond, so a peer that is
// slow to read costs at most a thousand wake-ups a second. Each pause waits on the socket itself, so
// a peer that leaves, or our own shutdown, ends the wait at once.
linkResultE pipeSocketLinkC::drain(DWORD milliseconds) {
    const auto began = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> hold(drainLock);
    drainPlace.watch([this] { return unreadByPeer(fd) <= 0; });
    long pauseNs = 0;
    for (;;) {
        const int pending = unreadByPeer(fd);
        if (pending == 0) {
            drainPlace.ended();
            return linkResultE::done;
        }
        if (pending < 0)
            return linkResultE::ended;
        // A pause is at most a millisecond, so the limit is kept to within one.
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(milliseconds))
            return linkResultE::timedOut;
        pauseNs = pauseNs == 0 ? 50'000 : std::min(pauseNs * 2, 1'000'000L);
        const timespec pause = {0, pauseNs};
        // No events asked for: poll reports only a hang-up. When the peer left, the bytes it did not
        // read are dropped with its socket and the next try finds nothing pending; when our own
        // shutdown hung the socket up, they stay, and the drain ends.
        pollfd hangUp = {fd, 0, 0};
        if (::ppoll(&hangUp, 1, &pause, nullptr) > 0 && (hangUp.revents & POLLHUP) != 0 && cut.load())
            return linkResultE::ended;
    }
}

}  // namespace win32
