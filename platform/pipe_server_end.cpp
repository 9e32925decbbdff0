// The server end of a named-pipe instance: holds the name, takes one client at a time.
#include "platform/pipe_server_end.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/named_pipes.h"
#include "platform/pipe_ring_layout.h"
#include "platform/pipe_ring_link.h"
#include "platform/pipe_socket_link.h"

namespace win32 {

namespace {

// A fresh socket always has room for one byte; a peer already gone is no concern of ours.
void reply(int fd, unsigned char verdict) {
    [[maybe_unused]] ssize_t n = ::send(fd, &verdict, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

pipeServerEndC::pipeServerEndC(pipeLocation location, int lockFd, int listenFd, int wakeFd, DWORD accessMode)
    : location(std::move(location)), lockFd(lockFd), listenFd(listenFd), wakeFd(wakeFd), accessMode(accessMode) {
    canRead = (accessMode & PIPE_ACCESS_INBOUND) != 0;
    canWrite = (accessMode & PIPE_ACCESS_OUTBOUND) != 0;
}

pipeServerEndC::~pipeServerEndC() {
    stopDoorkeeper();
    releaseName();
    ::close(wakeFd);
}

void pipeServerEndC::startDoorkeeper() { doorkeeper = std::thread([this] { admit(); }); }

pipeLinkP pipeServerEndC::connection(std::uint64_t& disconnectCount) {
    std::lock_guard guard(lock);
    disconnectCount = disconnects;
    if (closed)
        SetLastError(ERROR_OPERATION_ABORTED);
    else if (state == stateE::listening)
        SetLastError(ERROR_PIPE_LISTENING);
    else if (state == stateE::disconnected)
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
    else
        return client;
    return nullptr;
}

DWORD pipeServerEndC::cutByUs(std::uint64_t disconnectCount) {
    std::lock_guard guard(lock);
    if (closed)
        return ERROR_OPERATION_ABORTED;
    return disconnectCount != disconnects ? ERROR_PIPE_NOT_CONNECTED : 0;
}

BOOL pipeServerEndC::connect() {
    std::unique_lock guard(lock);
    if (closed)
        return fail(ERROR_OPERATION_ABORTED);
    if (state == stateE::connected)
        return fail(ERROR_PIPE_CONNECTED);
    state = stateE::listening;
    const std::uint64_t began = disconnects;
    changed.wait(guard, [&] { return closed || disconnects != began || state != stateE::listening; });
    if (closed)
        return fail(ERROR_OPERATION_ABORTED);
    if (disconnects != began)
        return fail(ERROR_PIPE_NOT_CONNECTED);
    return TRUE;
}

void pipeServerEndC::disconnect() {
    std::lock_guard guard(lock);
    dropClient();
    state = stateE::disconnected;
    changed.notify_all();
}

void pipeServerEndC::close() {
    {
        std::lock_guard guard(lock);
        closed = true;
        dropClient();
        changed.notify_all();
    }
    stopDoorkeeper();
    // The name goes with the last handle, not with the last call still running on the instance.
    releaseName();
}

// Under `lock`. Counting the disconnection tells calls running on the old connection that their
// failure is ours, not the client's.
void pipeServerEndC::dropClient() {
    if (client) {
        client->shutDown();
        client.reset();
    }
    ++disconnects;
}

void pipeServerEndC::stopDoorkeeper() {
    if (!doorkeeper.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    doorkeeper.join();
}

// The socket file goes first, while our lock still keeps any other server from binding the name.
void pipeServerEndC::releaseName() {
    if (listenFd >= 0) {
        ::unlink(location.socketPath.c_str());
        ::close(listenFd);
        listenFd = -1;
    }
    if (lockFd >= 0) {
        ::close(lockFd);
        lockFd = -1;
    }
}

// The doorkeeper thread: runs until stopDoorkeeper wakes it through wakeFd.
void pipeServerEndC::admit() {
    for (;;) {
        pollfd waits[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: pause instead of spinning, but stay wakeable.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pollfd wake = {wakeFd, POLLIN, 0};
                ::poll(&wake, 1, 50);
            }
            continue;
        }
        answer(fd);
    }
}

void pipeServerEndC::answer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        reply(fd, pipeVerdictDenied);
        ::close(fd);
        return;
    }
    // Reading wants the server to write (outbound), writing wants it to read (inbound).
    // A close of the instance must not wait for a slow client, so the wait watches wakeFd too.
    unsigned char wants = 0;
    pollfd request[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(request, 2, pipeAdmissionTimeoutMs);
    if (ready > 0 && request[1].revents != 0) {
        // The instance is closing while the client asks: it is between two clients, not refusing
        // this one, and the client tries again as it would for a pipe in use.
        reply(fd, pipeVerdictBusy);
        ::close(fd);
        return;
    }
    if (ready < 1 || ::recv(fd, &wants, 1, MSG_DONTWAIT) != 1 ||
        ((wants & pipeWantsRead) != 0 && (accessMode & PIPE_ACCESS_OUTBOUND) == 0) ||
        ((wants & pipeWantsWrite) != 0 && (accessMode & PIPE_ACCESS_INBOUND) == 0)) {
        reply(fd, pipeVerdictDenied);
        ::close(fd);
        return;
    }
    std::lock_guard guard(lock);
    if (closed || state != stateE::listening) {
        reply(fd, pipeVerdictBusy);
        ::close(fd);
        return;
    }
    // The link is made under the lock, so that no other client can take the instance meanwhile.
    // Without it the answer is busy: the client tries again as it would for a pipe in use.
    client = linkFor(fd, (wants & pipeRing::wantsRings) != 0);
    if (!client) {
        reply(fd, pipeVerdictBusy);
        ::close(fd);
        return;
    }
    state = stateE::connected;
    changed.notify_all();
}

}  // namespace win32

namespace win32 {

// Under `lock`. The link of an admitted client, its verdict sent; null when it could not be made
// (fd is then still the caller's to close). A client that asked for rings
// gets them unless they cannot be made here (out of memory or descriptors): then it gets the plain
// verdict and speaks over the socket, as a client that cannot map rings does anyway.
pipeLinkP pipeServerEndC::linkFor(int fd, bool wantsRings) {
    if (wantsRings) {
        int memfd = -1;
        DWORD error = 0;
        std::shared_ptr<pipeRingLinkC> rings =
            pipeRingLinkC::create(fd, pipeRing::defaultRingBytes, memfd, error);
        if (rings) {
            const unsigned char verdict = pipeVerdictRings;
            iovec byte = {const_cast<unsigned char*>(&verdict), 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &byte;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* rights = CMSG_FIRSTHDR(&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &memfd, sizeof(int));
            // As for the plain verdict: a client that is gone already is seen gone by the link.
            [[maybe_unused]] ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(memfd);
            return rings;
        }
    }
    try {
        pipeLinkP plain = std::make_shared<pipeSocketLinkC>(fd);
        reply(fd, pipeVerdictAccepted);
        return plain;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace win32
