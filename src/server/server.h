// server.h: serverC, the base of the socket and shared-memory servers that the gateway holds.
#ifndef VINDAR_SERVER_SERVER_H
#define VINDAR_SERVER_SERVER_H

#include <memory>
#include <string>

#include "platform/windows.h"
#include "protocol/call_policy.h"

namespace vindar {

// What the gateway keeps as its current server and the status report reads. All operations run on Zelmar's
// thread; the fields are set before start() and only read by the server's own threads afterwards.
class serverC {
public:
    virtual ~serverC();

    // Stops accepting, ends the connections as the variant does and waits for the listener thread.
    virtual void shutdown() = 0;
    // Starts the listener thread; fails with a text message.
    virtual void start() = 0;
    // Live connections now.
    virtual int connectionCount() = 0;
    // The shutdown of the at-exit function: the process is ending, so nothing of the server may be
    // left running in the module. The socket server's shutdown does that already.
    virtual void shutdownAtExit();

    // The endpoint that the status report shows: the port the socket server really listens on (so a
    // server asked for port 0 shows the one the system chose), or the shared-memory server's full pipe
    // name. Each variant answers the one that fits its kind.
    virtual int listeningPort();
    virtual std::string pipePath();

    serverC(const serverC&) = delete;
    serverC& operator=(const serverC&) = delete;

    static constexpr int socketKind = 0;
    static constexpr int sharedMemoryKind = 1;

    win32::HANDLE listenerThread{};        // set by start(); the thread that shutdown() waits for
    bool timeAsInt64 = false;                // clients get times as 64-bit counts instead of seconds
    int kind = socketKind;                   // socketKind or sharedMemoryKind
    // The functions that simulators may have called; shared with every connection, which may
    // outlive the server.
    std::shared_ptr<const callPolicyC> policy = callPolicyC::anyFunction();

protected:
    serverC(bool timeAsInt64, int kind);
};

}  // namespace vindar

#endif
