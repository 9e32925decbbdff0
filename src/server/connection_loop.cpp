// connection_loop.cpp: the service loop of one connected simulator, over a socket or a pipe.
#include "server/connection_loop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "protocol/client.h"
#include "server/connection_set.h"
#include "server/error_log.h"
#include "transport/handshake_codes.h"
#include "transport/pipe_channel.h"
#include "transport/socket_channel.h"
#include "transport/socket_wrappers.h"

namespace vindar {

void serveConnection(channelC& channel, bool timeAsInt64, std::shared_ptr<const callPolicyC> policy) {
    clientC client(channel, timeAsInt64, std::move(policy));
    channel.serverHandshake(greetingCode);
    for (;;) client.dispatch(channel.readUChar());
}

void closeConnectionSocket(win32::SOCKET s) {
    try {
        shutdownAndClose(s);
    } catch (...) {
        try {
            closeSocket(s);
        } catch (...) {
            // Closed already: by the channel after a reset, or by the server's shutdown.
        }
    }
}

win32::DWORD WINAPI socketConnectionThread(win32::LPVOID argument) {
    win32::SOCKET s = win32::INVALID_SOCKET;
    bool timeAsInt64 = false;
    std::shared_ptr<const callPolicyC> policy;
    {
        std::unique_ptr<connectionStartC> start(static_cast<connectionStartC*>(argument));
        s = start->socket;
        timeAsInt64 = start->timeAsInt64;
        policy = std::move(start->policy);
    }
    const auto id = static_cast<std::uintptr_t>(s);

    std::string failure;
    bool failedWithText = false;
    try {
        socketChannelC channel(s);
        serveConnection(channel, timeAsInt64, std::move(policy));
    } catch (std::string& text) {
        failure.swap(text);
        failedWithText = true;
    } catch (...) {
        // Not a text: the connection ends without a trace.
    }

    // A connection that the server's shutdown took out of the set was closed by the server: what its
    // loop saw then is the shutdown's doing, which the shutdown discards. Logging it here, after the
    // shutdown emptied the log, would show a stopped server's closes at the next "STATUS". The text is
    // logged before the entry goes, so whoever sees the count drop finds the text already there.
    try {
        if (failedWithText && socketConnections.contains(id)) serverErrorLog.set(failure);
    } catch (...) {
        // Out of memory for the copy: the text is lost, the connection still ends cleanly.
    }
    closeConnectionSocket(s);
    socketConnections.remove(id);
    return 0;
}

void servePipeClient(win32::HANDLE pipe, bool timeAsInt64, std::shared_ptr<const callPolicyC> policy) {
    const auto id = reinterpret_cast<std::uintptr_t>(pipe);
    try {
        pipeChannelC channel(pipe);
        pipeConnections.add(id);
        serveConnection(channel, timeAsInt64, std::move(policy));
    } catch (const refusalC& refusal) {
        // The one end of a pipe connection that is recorded: the user must learn why the server
        // turned a simulator away.
        try {
            serverErrorLog.set(refusal);
        } catch (...) {
        }
    } catch (...) {
        // Any other text, and everything else alike: a pipe connection's end is recorded nowhere.
    }
    pipeConnections.remove(id);
}

}  // namespace vindar
