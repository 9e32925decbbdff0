// pipe_server.h: pipeServerC, the "shared memory" server that serves one simulator at a time over a named pipe.
#ifndef VINDAR_SERVER_PIPE_SERVER_H
#define VINDAR_SERVER_PIPE_SERVER_H

#include <atomic>
#include <string>

#include "platform/windows.h"
#include "server/server.h"

namespace vindar {

// One serving thread creates a pipe instance, waits for a client, serves it with the connection loop
// and, when that client leaves, disconnects it and waits on the same instance for the next, so the
// name stays held from start to shutdown: at most one simulator is connected at a time. While one
// is, the server refuses to shut down.
//
// Threads: Zelmar's thread constructs, starts, counts, shuts down and destroys it; the serving thread
// reads and resets stopping and writes pipeHandle, which shutdown reads for its wake-up; whichever of
// the two ends the host thread manager takes managerRunning. All three are atomics for that reason.
class pipeServerC : public serverC {
public:
    // The text of a refused shutdown.
    static const char* const refusalText;
    // Pause between two tries while another process's server holds the pipe name.
    static constexpr win32::DWORD busyRetryPause = 25;

    // identifier: what follows "\\.\pipe\" in the pipe's name. Never fails.
    pipeServerC(const std::string& identifier, bool timeAsInt64);
    ~pipeServerC() override;

    // Fails with refusalText while a simulator is connected; otherwise wakes the serving thread by
    // connecting to the server's own pipe and waits until it has ended. The wake-up is repeated until
    // the thread ends, so a thread caught between two instances cannot make it wait for good.
    void shutdown() override;
    // The process is ending: a connected simulator is disconnected rather than waited for, because
    // no thread may be left running in the module when its static objects go.
    void shutdownAtExit() override;
    void start() override;
    int connectionCount() override;
    std::string pipePath() override;

    std::atomic<bool> stopping{false};
    const std::string pipeName;  // "\\.\pipe\" and the identifier
    std::atomic<win32::HANDLE> pipeHandle;  // the current instance; INVALID_HANDLE_VALUE when none

private:
    static win32::DWORD WINAPI pipeServingThread(win32::LPVOID server);
    void serve();
    // A new instance of the pipe, or INVALID_HANDLE_VALUE with the last error set.
    win32::HANDLE createInstance();
    // Connects to the server's own pipe and lets go at once; when that fails, disconnects whatever
    // the current instance holds.
    void wakeServingThread();
    // Ends the serving thread: wake-ups until it has ended. Fails with refusalText only if, against
    // every wake-up, it has not ended after stopWait.
    void stopServingThread(bool disconnectClient);

    std::atomic<bool> managerRunning{false};
    bool threadEnded = false;  // Zelmar's thread: the serving thread was waited for
};

}  // namespace vindar

#endif
