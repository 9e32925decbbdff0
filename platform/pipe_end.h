// The common part of both ends of a named pipe: the shared socket and what the file calls ask of an end.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/windows.h"

namespace win32 {

// One open socket, shared by the calls that use it and closed when the last of them lets go, so that
// a call still running can never reach a descriptor number the system has given out again.
class pipeSocketC {
public:
    explicit pipeSocketC(int fd) : fd(fd) {}
    ~pipeSocketC() { ::close(fd); }
    pipeSocketC(const pipeSocketC&) = delete;
    pipeSocketC& operator=(const pipeSocketC&) = delete;

    // Wakes every call blocked on the socket (recv returns 0, send fails) and tells the peer we left.
    void shutDown() const { ::shutdown(fd, SHUT_RDWR); }

    const int fd;
};
using pipeSocketP = std::shared_ptr<const pipeSocketC>;

// Either end of a pipe. Handles name it (pipeHandleC); it is closed when the last of them is closed.
// Any thread may call any operation.
class pipeEndC {
public:
    virtual ~pipeEndC() = default;

    // The socket that data flows over now, with the count of disconnections at this moment; or null
    // with the last error set when the end has no connection.
    virtual pipeSocketP connection(std::uint64_t& disconnects) = 0;

    // Whether a call that began at `disconnects` and found its socket shut was cut by our own side (a
    // close of the handle, a disconnection since), and the error it reports then.
    virtual DWORD cutByUs(std::uint64_t disconnects) = 0;

    // Marks the end closed and wakes every call blocked on it.
    virtual void close() = 0;

    // The error of a call that found its socket ended: ours when we cut it, else peerGone.
    DWORD failureAfter(std::uint64_t disconnects, DWORD peerGone) {
        const DWORD ours = cutByUs(disconnects);
        return ours != 0 ? ours : peerGone;
    }

    bool canRead = false;
    bool canWrite = false;
    std::atomic<int> openHandles{1};
};

}  // namespace win32
