// socket_server.h: socketServerC, the server that serves simulators over TCP.
#ifndef VINDAR_SERVER_SOCKET_SERVER_H
#define VINDAR_SERVER_SOCKET_SERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/winsock2.h"
#include "server/allowed_clients.h"
#include "server/server.h"

namespace vindar {

// Listens on one IPv4 address and port. Its listener thread starts the host thread manager, accepts
// connections and gives each its own connection thread, and shuts the manager down when accepting
// fails, which is how shutdown stops it. The live connections are in serverStateC's socket connections.
//
// Threads: Zelmar's thread constructs, starts, counts, shuts down and destroys it; the listener
// thread reads stopping and mustEnd without a lock (hence atomics) and the socket it was given at
// start. Connection threads never touch the object.
class socketServerC : public serverC {
public:
    // address in network byte order (0: all interfaces), port in host byte order (0: the system
    // chooses). Fails with a text message, "bind() failed:" and the socket error for a port in use;
    // no socket stays open then. WinSock must be started.
    socketServerC(std::uint32_t address, std::uint16_t port, bool timeAsInt64);
    ~socketServerC() override;

    // Closes every connection, 10 ms apart in ascending order, then the listening socket, and waits
    // for the listener. Should the listening socket refuse to close, the listener is ended by a
    // connection of the server's own; if even that does not end it in time, shutdown fails with
    // "FAILED to shutdown and close server :" and the socket error, and the server must be kept.
    void shutdown() override;
    void start() override;
    int connectionCount() override;
    // The port read from the listening socket, so a server asked for port 0 shows the chosen one.
    int listeningPort() override;

    std::atomic<bool> stopping{false};  // true while shutdown runs; arrivals are closed at once
    win32::SOCKET serverSocket = win32::INVALID_SOCKET;  // the listening socket; invalid when none
    // Who may connect; set before start. Others are closed before the handshake, and logged.
    allowedClientsC allowedClients;
    // The secret each simulator must prove it knows in the handshake; none when null. Set before start.
    std::shared_ptr<const std::string> secret;

    // How long shutdown waits for a listener whose socket would not close.
    static constexpr win32::DWORD stubbornListenerWait = 5000;

private:
    static win32::DWORD WINAPI socketListenerThread(win32::LPVOID server);
    void listen();
    // Ends a listener whose socket shutdown could not close: it leaves at its next accept.
    bool endListenerByConnecting();

    win32::SOCKET acceptOn = win32::INVALID_SOCKET;  // serverSocket as the listener was given it
    std::atomic<bool> mustEnd{false};                // the listener leaves after its next accept
    bool listenerEnded = false;                      // Zelmar's thread: the listener was waited for
    std::string closeFailure;                        // Zelmar's thread: why the socket would not close
    std::uint32_t boundAddress = 0;                  // network order, for the server's own connection
    std::uint16_t boundPort = 0;                     // host order, as bound
};

}  // namespace vindar

#endif
