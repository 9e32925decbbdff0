// connection_loop.h: the service loop of one connected simulator, over a socket or a pipe.
#ifndef VINDAR_SERVER_CONNECTION_LOOP_H
#define VINDAR_SERVER_CONNECTION_LOOP_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostthread/z_thread_mgr.h"
#include "platform/winsock2.h"
#include "platform/windows.h"
#include "protocol/call_policy.h"

namespace vindar {

class channelC;

// The loop core: the client object on the channel, the server's handshake, then one code byte after
// another into dispatch. It never returns: it ends with the exception that ended the connection
// (the client's close request, a failed transport, a protocol fault), after the client object is
// gone; given functions and with the connection trace on, the names of the functions the simulator
// registered are left there first. Runs on the thread that serves the connection.
// connection: the connection's number, as the trace shows it. policy: the functions that the
// simulator may have called. runJob: how call jobs get to Zelmar's thread (the host thread manager,
// unless the caller is the fuzzer's fast target).
[[noreturn]] void serveConnection(channelC& channel, bool timeAsInt64, std::uint64_t connection = 0,
                                  std::vector<std::string>* functions = nullptr,
                                  std::shared_ptr<const callPolicyC> policy = callPolicyC::anyFunction(),
                                  zThreadMgrC::jobRunnerT runJob = zThreadMgrC::runInZ);

// What the listener hands a new connection thread; the thread deletes it.
struct connectionStartC {
    win32::SOCKET socket;
    bool timeAsInt64;
    std::shared_ptr<const callPolicyC> policy;
    std::shared_ptr<const std::string> secret;  // demanded in the handshake; none when null
};

// Thread routine of one socket connection: serves it, stores the text that ended it in
// the error log, closes the socket and removes it from the socket connections (serverStateC). Never
// waited for by the server, so it touches neither the server nor the gateway's current one.
win32::DWORD WINAPI socketConnectionThread(win32::LPVOID start);

// The pipe form, on the shared-memory server's serving thread for an instance that a client has
// just connected to: the instance is counted in the pipe connections (serverStateC) while it is
// served. Whatever ends the connection goes to the connection trace only, except a refusal by the
// server's rules, which is also logged; the caller disconnects and closes the instance. name: the
// pipe's name, for the trace.
void servePipeClient(win32::HANDLE pipe, bool timeAsInt64, const std::string& name,
                     std::shared_ptr<const callPolicyC> policy);

// Shuts a connection socket down and closes it, ignoring every failure. A socket whose shutdown
// fails (its peer has reset it) is still closed, so that no connection leaves its socket behind.
void closeConnectionSocket(win32::SOCKET s);

}  // namespace vindar

#endif
