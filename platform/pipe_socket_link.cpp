// pipeSocketLinkC: a pipe connection whose bytes flow over the rendezvous socket itself.
#include "platform/pipe_socket_link.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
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

constexpr auto spinBeforeSleeping = std::chrono::microseconds(200);

// The socket's bytes not yet read by the peer (for AF_UNIX: written and not yet consumed).
int unreadByPeer(int fd) {
    int pending = 0;
    return ::ioctl(fd, SIOCOUTQ, &pending) == 0 ? pending : -1;
}

}  // namespace

pipeSocketLinkC::~pipeSocketLinkC() { ::close(fd); }

void pipeSocketLinkC::shutDown() {
    cut.store(true);
    ::shutdown(fd, SHUT_RDWR);
}

linkResultE pipeSocketLinkC::read(void* into, DWORD max, DWORD& got, DWORD milliseconds) {
    got = 0;
    if (milliseconds != INFINITE) {
        // The time is fixed once: a signal that ends the poll early resumes it with the time left.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd readable = {fd, POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready > 0)
                break;  // bytes, an end or a failure: the receive below tells which
            if (ready == 0)
                return linkResultE::timedOut;
            if (errno != EINTR)
                return linkResultE::ended;
        }
    }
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

linkResultE pipeSocketLinkC::write(const void* from, DWORD count, DWORD& put) {
    const char* next = static_cast<const char*>(from);
    put = 0;
    while (put < count) {
        const ssize_t n = ::send(fd, next + put, count - put, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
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
// this asks again and again: yielding in between for as long as a peer that waits in a read needs to
// wake up and take the bytes, then after pauses that grow to a millisecond, so a peer that is slow to
// read costs at most a thousand wake-ups a second. Each pause waits on the socket itself, so a peer
// that leaves, or our own shutdown, ends the wait at once.
linkResultE pipeSocketLinkC::drain() {
    const auto began = std::chrono::steady_clock::now();
    long pauseNs = 0;
    for (;;) {
        const int pending = unreadByPeer(fd);
        if (pending == 0)
            return linkResultE::done;
        if (pending < 0)
            return linkResultE::ended;
        if (std::chrono::steady_clock::now() - began < spinBeforeSleeping) {
            sched_yield();
            continue;
        }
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
