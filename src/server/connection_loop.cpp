// connection_loop.cpp: the service loop of one connected simulator, over a socket or a pipe.
#include "server/connection_loop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/client.h"
#include "server/server_state.h"
#include "transport/handshake_codes.h"
#include "transport/pipe_channel.h"
#include "transport/socket_channel.h"
#include "transport/socket_wrappers.h"

namespace vindar {

void serveConnection(channelC& channel, bool timeAsInt64, std::uint64_t connection,
                     std::vector<std::string>* functions, std::shared_ptr<const callPolicyC> policy,
                     zThreadMgrC::jobRunnerT runJob) {
    clientC client(channel, timeAsInt64, connection, std::move(policy), runJob);
    try {
        channel.serverHandshake(greetingCode);
        for (;;) client.dispatch(channel.readUChar());
    } catch (...) {
        // Whatever ends the connection goes on as it is; the names are only kept for the trace.
        if (functions != nullptr && serverState().trace.on()) {
            try {
                for (auto& [id, function] : client.functionCache) functions->push_back(function->name);
            } catch (...) {
                // Out of memory for the names: the trace line lists fewer.
            }
        }
        throw;
    }
}

namespace {

// The simulator's address as the trace shows it: "127.0.0.1:51234".
std::string peerOf(win32::SOCKET s) {
    win32::sockaddr_in where{};
    int length = sizeof where;
    if (win32::getpeername(s, reinterpret_cast<win32::sockaddr*>(&where), &length) != 0) return "an unknown peer";
    const auto* octets = reinterpret_cast<const unsigned char*>(&where.sin_addr.s_addr);
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
           std::to_string(octets[3]) + ":" + std::to_string(win32::ntohs(where.sin_port));
}

// The text the trace gives an end that was no text of ours.
const char* const notAText = "ended by an exception that carries no text";

}  // namespace

void closeConnectionSocket(win32::SOCKET s) {
    try {
        shutdownAndClose(s);
    } catch (...) {
        // The orderly close failed (a reset peer, or the server closed it already): release it anyway.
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
    std::shared_ptr<const std::string> secret;
    {
        std::unique_ptr<connectionStartC> start(static_cast<connectionStartC*>(argument));
        s = start->socket;
        timeAsInt64 = start->timeAsInt64;
        policy = std::move(start->policy);
        secret = std::move(start->secret);
    }
    const auto id = static_cast<std::uintptr_t>(s);
    const bool traced = serverState().trace.on();
    const std::uint64_t number = serverState().trace.nextConnection();
    std::string peer;
    std::vector<std::string> functions;

    std::string failure;
    bool failedWithText = false;
    try {
        if (traced) {
            peer = peerOf(s);
            serverState().trace.started(number, peer);
        }
        socketChannelC channel(s);
        if (secret) channel.setSecret(*secret);
        serveConnection(channel, timeAsInt64, number, &functions, std::move(policy));
    } catch (std::string& text) {
        failure.swap(text);
        failedWithText = true;
    } catch (...) {
        // Not a text: the connection ends without a logged text, and the trace says so.
        failure = notAText;
    }
    if (traced) {
        try {
            serverState().trace.ended(number, peer, functions, failure);
        } catch (...) {
            // Out of memory for the line: the trace misses it, the connection still ends cleanly.
        }
    }

    // A connection that the server's shutdown took out of the set was closed by the server: what its
    // loop saw then is the shutdown's doing, which the shutdown discards. Logging it here, after the
    // shutdown emptied the log, would show a stopped server's closes at the next "STATUS". The text is
    // logged before the entry goes, so whoever sees the count drop finds the text already there.
    try {
        if (failedWithText && serverState().socketConnections.contains(id)) serverState().errorLog.set(failure);
    } catch (...) {
        // Out of memory for the copy: the text is lost, the connection still ends cleanly.
    }
    closeConnectionSocket(s);
    serverState().socketConnections.remove(id);
    return 0;
}

void servePipeClient(win32::HANDLE pipe, bool timeAsInt64, const std::string& name,
                     std::shared_ptr<const callPolicyC> policy) {
    const auto id = reinterpret_cast<std::uintptr_t>(pipe);
    const bool traced = serverState().trace.on();
    const std::uint64_t number = serverState().trace.nextConnection();
    std::vector<std::string> functions;
    std::string failure;
    try {
        if (traced) serverState().trace.started(number, "the pipe " + name);
        pipeChannelC channel(pipe);
        serverState().pipeConnections.add(id);
        serveConnection(channel, timeAsInt64, number, &functions, std::move(policy));
    } catch (const refusalC& refusal) {
        // The one end of a pipe connection that is logged as well: the user must learn why the
        // server turned a simulator away.
        try {
            failure = refusal;
            serverState().errorLog.set(refusal);
        } catch (...) {
            // No memory for the log's copy: the refusal still reaches the trace through failure.
        }
    } catch (std::string& text) {
        failure.swap(text);
    } catch (...) {
        // Not a text: the end goes to the trace as such, and nowhere else.
        failure = notAText;
    }
    if (traced) {
        try {
            serverState().trace.ended(number, "the pipe " + name, functions, failure);
        } catch (...) {
            // Out of memory for the line: the trace misses it.
        }
    }
    serverState().pipeConnections.remove(id);
}

}  // namespace vindar
