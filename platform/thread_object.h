// A thread started by CreateThread: runs detached, and signals its end to those who wait on its handle.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/kernel_object.h"

namespace win32 {

class threadObjectC : public kernelObjectC {
public:
    explicit threadObjectC(DWORD id) : threadId(id) {}

    DWORD id() const { return threadId; }

    // Called on the thread itself when its start routine has returned.
    void finished(DWORD exitCode);

    // STILL_ACTIVE while the thread runs.
    DWORD exitCode();

    // Signalled once the thread has ended; stays signalled.
    DWORD wait(DWORD milliseconds) override;

private:
    const DWORD threadId;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    DWORD code = STILL_ACTIVE;
};

}  // namespace win32
