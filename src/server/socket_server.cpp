// socket_server.cpp: socketServerC, the server that serves simulators over TCP.
#include "server/socket_server.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "hostthread/z_thread_mgr.h"
#include "server/connection_loop.h"
#include "server/server_state.h"
#include "transport/socket_wrappers.h"
#include "transport/thread_wrappers.h"

namespace vindar {

namespace {

win32::sockaddr_in ipv4Address(std::uint32_t address, std::uint16_t port) {
    win32::sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = win32::AF_INET;
    where.sin_port = win32::htons(port);
    where.sin_addr.s_addr = address;
    return where;
}

// The port a socket is bound to, in host order; 0 when the socket cannot say.
std::uint16_t boundPortOf(win32::SOCKET s) {
    win32::sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    int length = sizeof where;
    if (win32::getsockname(s, reinterpret_cast<win32::sockaddr*>(&where), &length) != 0) return 0;
    return win32::ntohs(where.sin_port);
}

// The listener's reports must not end its thread, not even when there is no memory for the text.
void logQuietly(const std::string& text) {
    try {
        serverState().errorLog.set(text);
    } catch (...) {
        // Not even the text could be made: the listener goes on without its report.
    }
}

}  // namespace

socketServerC::socketServerC(std::uint32_t address, std::uint16_t port, bool timeAsInt64)
    : serverC(timeAsInt64, socketKind) {
    const win32::sockaddr_in where = ipv4Address(address, port);
    serverSocket = createSocket();
    try {
        bindSocket(serverSocket, reinterpret_cast<const win32::sockaddr*>(&where), sizeof where);
        listenSocket(serverSocket, 1);
    } catch (const failure::socketErrorC& failed) {
        const std::int32_t code = failed.code();
        try {
            closeSocket(serverSocket);
        } catch (...) {
            // Nothing more can be done for it; the failure to report is the bind.
        }
        serverSocket = win32::INVALID_SOCKET;
        throw sockErrorText("bind() failed:", code);
    }
    boundAddress = address == 0 ? win32::htonl(win32::INADDR_LOOPBACK) : address;
    boundPort = boundPortOf(serverSocket);
}

socketServerC::~socketServerC() {
    // The gateway always shuts a server down first. One destroyed without that must still not leave
    // its listener running on a dead object.
    if (serverSocket != win32::INVALID_SOCKET || (listenerThread != nullptr && !listenerEnded)) {
        try {
            shutdown();
        } catch (...) {
            // A destructor must not throw, and there is no one left to tell.
        }
    }
    if (listenerThread != nullptr) closeThreadHandle(listenerThread);
}

void socketServerC::start() {
    acceptOn = serverSocket;
    if (startThread(socketListenerThread, this, &listenerThread, nullptr)) throwLastSystemError();
}

int socketServerC::connectionCount() { return serverState().socketConnections.count(); }

int socketServerC::listeningPort() {
    if (serverSocket == win32::INVALID_SOCKET) return boundPort;
    const std::uint16_t port = boundPortOf(serverSocket);
    return port != 0 ? port : boundPort;
}

win32::DWORD WINAPI socketServerC::socketListenerThread(win32::LPVOID server) {
    try {
        static_cast<socketServerC*>(server)->listen();
    } catch (...) {
        // listen lets nothing out; should anything get here, it must still not end the process.
    }
    return 0;
}

void socketServerC::listen() {
    // A manager that cannot start must not end the process. Its text is logged for "STATUS", and
    // simulators are still served: their registrations work, and each call fails with the manager's
    // own text, which ends that connection with the reason in the log.
    bool managerStarted = false;
    try {
        zThreadMgrC::start();
        managerStarted = true;
    } catch (const std::string& text) {
        logQuietly(text);
    } catch (...) {
        // Not a text, yet the manager did not start: say so in words of our own.
        logQuietly("zThreadMgrC::start failed");
    }

    for (;;) {
        win32::SOCKET s = win32::INVALID_SOCKET;
        std::uint32_t peer = 0;
        try {
            s = acceptSocket(acceptOn, &peer);
        } catch (const failure::socketErrorC& failed) {
            const std::int32_t code = failed.code();
            if (code == win32::WSAEINTR) continue;
            // The failure that shutdown causes is expected; any other one would leave a server that
            // quietly accepts nothing, so it is shown by the next "STATUS".
            if (!stopping && !mustEnd) logQuietly(sockErrorText("Parent Thread Failed: ", code));
            break;
        }
        if (stopping || mustEnd) {
            closeConnectionSocket(s);
            if (mustEnd) break;
            continue;
        }
        // Turned away before a byte is read, and logged as a stranger that failed its handshake is;
        // logged first, so that whoever sees the connection end finds the text already there.
        if (!allowedClients.admits(peer)) {
            try {
                const std::string refusal = "Connection attempt from " + allowedClientsC::dotted(peer) +
                                            ", which is not among the allowed clients - connection closed\n";
                serverState().errorLog.set(refusal);
                serverState().trace.refused(allowedClientsC::dotted(peer), refusal);
            } catch (...) {
                // No memory for the text: the peer is turned away all the same.
            }
            closeConnectionSocket(s);
            continue;
        }
        // Registered before its thread can run, so a thread that ends at once still finds its entry.
        try {
            serverState().socketConnections.add(s);
        } catch (...) {
            closeConnectionSocket(s);  // no memory to count it: it is turned away, the server goes on
            continue;
        }
        auto* start = new (std::nothrow) connectionStartC{s, timeAsInt64, policy, secret};
        win32::HANDLE thread = nullptr;
        if (start == nullptr || startThread(socketConnectionThread, start, &thread, nullptr)) {
            delete start;
            serverState().socketConnections.remove(s);
            closeConnectionSocket(s);
            break;
        }
        // Kept, not closed: nobody waits for a connection thread except the at-exit function.
        serverState().threads.add(thread);
    }

    if (managerStarted) {
        try {
            zThreadMgrC::shutdown();
        } catch (...) {
            // Only a failing gate gets here; the thread ends all the same.
        }
    }
}

bool socketServerC::endListenerByConnecting() {
    mustEnd = true;
    try {
        const win32::SOCKET own = createSocket();
        const win32::sockaddr_in where = ipv4Address(boundAddress, boundPort);
        win32::connect(own, reinterpret_cast<const win32::sockaddr*>(&where), sizeof where);
        closeConnectionSocket(own);
    } catch (...) {
        // No socket for the wake-up: the bounded wait below decides.
    }
    return win32::WaitForSingleObject(listenerThread, stubbornListenerWait) == win32::WAIT_OBJECT_0;
}

void socketServerC::shutdown() {
    stopping = true;

    std::uintptr_t id = 0;
    bool first = true;
    while (serverState().socketConnections.takeFirst(id)) {
        if (!first) sleepMs(10);
        first = false;
        closeConnectionSocket(static_cast<win32::SOCKET>(id));
    }

    if (serverSocket != win32::INVALID_SOCKET) {
        try {
            closeSocket(serverSocket);
        } catch (const failure::socketErrorC& failed) {
            closeFailure = sockErrorText("FAILED to shutdown and close server :", failed.code());
        }
        serverSocket = win32::INVALID_SOCKET;
    }

    if (listenerThread != nullptr && !listenerEnded) {
        if (closeFailure.empty()) {
            // Closing the socket fails the listener's accept, which ends it.
            waitThread(listenerThread);
        } else if (!endListenerByConnecting()) {
            // Destroying the server now would pull it from under its listener: the caller keeps it,
            // and a later shutdown tries again.
            throw closeFailure;
        }
        listenerEnded = true;
    }

    stopping = false;
    mustEnd = false;
    serverState().errorLog.clear();
    // The server is down, but the user should learn that its socket misbehaved.
    if (!closeFailure.empty()) serverState().errorLog.set(std::exchange(closeFailure, std::string()));
}

}  // namespace vindar
