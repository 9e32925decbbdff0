// pipeSocketLinkC: a pipe connection whose bytes flow over the rendezvous socket itself.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/pipe_link.h"
#include "platform/wait_policy.h"

namespace win32 {

// For a client that asked for no rings (one that speaks the socket directly, from a language without
// shared memory), or when the rings could not be set up. The socket is closed when the last call on
// it lets go, so a call still running never reaches a descriptor number given out again.
class pipeSocketLinkC : public pipeLinkC {
public:
    // Takes ownership of fd, a connected AF_UNIX stream socket in blocking mode.
    explicit pipeSocketLinkC(int fd) : fd(fd) {}
    ~pipeSocketLinkC() override;
    pipeSocketLinkC(const pipeSocketLinkC&) = delete;
    pipeSocketLinkC& operator=(const pipeSocketLinkC&) = delete;

    linkResultE read(void* into, DWORD max, DWORD& got, DWORD milliseconds) override;
    linkResultE write(const void* from, DWORD count, DWORD& put, DWORD milliseconds) override;
    linkResultE peek(void* into, DWORD max, DWORD& copied, DWORD& available) override;
    linkResultE drain(DWORD milliseconds) override;
    // shutdown(2) both ways: recv returns 0, send fails, and the peer sees us leave.
    void shutDown() override;
    DWORD peerProcessId() const override { return peerProcessOfSocket(fd); }

private:
    const int fd;
    std::atomic<bool> cut{false};
    // Drains take turns: the place learns from one thread at a time.
    std::mutex drainLock;
    vindar::waitPlaceC drainPlace;
};

}  // namespace win32
