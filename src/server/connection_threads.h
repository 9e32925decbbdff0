// connection_threads.h: connectionThreadsC, the socket connection threads that may still be running.
#ifndef VINDAR_SERVER_CONNECTION_THREADS_H
#define VINDAR_SERVER_CONNECTION_THREADS_H

#include <cstddef>
#include <vector>

#include "platform/windows.h"
#include "sync/critical_section.h"

namespace vindar {

// Servers never wait for their connection threads, and a connection thread may outlive the server
// that accepted it. When the process ends, though, the module state (the connection sets, the error
// log, the trace) and the module's static objects (the host thread manager's lock) are destroyed
// after the at-exit function has run: a thread still running then would use them dead. So the
// listener hands every connection thread's handle here instead of closing it, and the at-exit
// function waits for them, within a bound, and lets the module state go undestroyed when one
// outlives it. Handles of threads that have ended are released whenever a new one is added.
//
// Threads: the listener (add) and Zelmar's thread (waitAll, running) under the object's own lock,
// which is never held while waiting.
class connectionThreadsC {
public:
    connectionThreadsC() = default;
    ~connectionThreadsC();
    connectionThreadsC(const connectionThreadsC&) = delete;
    connectionThreadsC& operator=(const connectionThreadsC&) = delete;

    // Takes over the handle of a connection thread that has just started.
    void add(win32::HANDLE thread) EXCLUDES(lock);
    // Waits until every thread handed over has ended or boundMs has passed; true when all ended.
    bool waitAll(win32::DWORD boundMs) EXCLUDES(lock);
    // Threads handed over that have not ended yet.
    std::size_t running() EXCLUDES(lock);

private:
    // Closes the handles of threads that have ended.
    void releaseEnded() REQUIRES(lock);

    criticalSectionC lock;
    std::vector<win32::HANDLE> threads GUARDED_BY(lock);
};

}  // namespace vindar

#endif
