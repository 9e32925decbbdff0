// The common part of both ends of a named pipe: what the file calls ask of an end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/pipe_link.h"
#include "platform/windows.h"

namespace win32 {

// Either end of a pipe. Handles name it (pipeHandleC); it is closed when the last of them is closed.
// Any thread may call any operation.
class pipeEndC {
public:
    virtual ~pipeEndC() = default;

    // The link that data flows over now, with the count of disconnections at this moment; or null
    // with the last error set when the end has no connection.
    virtual pipeLinkP connection(std::uint64_t& disconnects) = 0;

    // Whether a call that began at `disconnects` and found its link ended was cut by our own side (a
    // close of the handle, a disconnection since), and the error it reports then.
    virtual DWORD cutByUs(std::uint64_t disconnects) = 0;

    // Marks the end closed and wakes every call blocked on it.
    virtual void close() = 0;

    // The error of a call that found its link ended: ours when we cut it, else peerGone.
    DWORD failureAfter(std::uint64_t disconnects, DWORD peerGone) {
        const DWORD ours = cutByUs(disconnects);
        return ours != 0 ? ours : peerGone;
    }

    bool canRead = false;
    bool canWrite = false;
    std::atomic<int> openHandles{1};
};

}  // namespace win32
