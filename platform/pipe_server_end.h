// The server end of a named-pipe instance: holds the name, takes one client at a time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/pipe_directory.h"
#include "platform/pipe_end.h"

namespace win32 {

// The admission of a client. The client sends one byte, the access it asks for (and whether it can
// take rings, pipeRing::wantsRings); the server end answers one byte, its verdict. A client counts as
// connected only once it has read the verdict, never because the kernel queued its connect, and a
// client that is refused never takes the instance. Accepted with rings, the verdict carries the
// rings' memfd (SCM_RIGHTS) and the socket carries no byte after it; accepted plainly, every byte of
// the connection flows over the socket.
inline constexpr unsigned char pipeWantsRead = 0x1;
inline constexpr unsigned char pipeWantsWrite = 0x2;
inline constexpr unsigned char pipeVerdictAccepted = 'K';
inline constexpr unsigned char pipeVerdictRings = 'R';
inline constexpr unsigned char pipeVerdictBusy = 'B';
inline constexpr unsigned char pipeVerdictDenied = 'D';

// A live peer sends its half of the admission within microseconds; the bound only keeps one end from
// hanging on a peer process that is stopped.
inline constexpr int pipeAdmissionTimeoutMs = 5000;

// A doorkeeper thread takes every connection made to the instance's socket at once, checks the peer's
// user id and the access it asks for, and answers it: the first one while the instance listens becomes
// its client, every other one is told the pipe is busy. So a client never waits for the server to
// reach ConnectNamedPipe.
//
// Threads: the doorkeeper and the callers of the pipe calls meet under `lock`; `changed` tells a
// thread waiting in ConnectNamedPipe that the state moved.
class pipeServerEndC : public pipeEndC {
public:
    // Takes ownership of the three descriptors: the lock that holds the name, the listening socket
    // bound at location.socketPath, and an eventfd that wakes the doorkeeper.
    pipeServerEndC(pipeLocation location, int lockFd, int listenFd, int wakeFd, DWORD accessMode);
    ~pipeServerEndC() override;

    // Starts the doorkeeper; may throw std::system_error.
    void startDoorkeeper();

    pipeLinkP connection(std::uint64_t& disconnects) override;
    DWORD cutByUs(std::uint64_t disconnects) override;
    void close() override;

    // ConnectNamedPipe and DisconnectNamedPipe.
    BOOL connect();
    void disconnect();

private:
    enum class stateE { listening, connected, disconnected };

    void dropClient();
    void stopDoorkeeper();
    void releaseName();
    void admit();
    void answer(int fd);
    pipeLinkP linkFor(int fd, bool wantsRings);

    const pipeLocation location;
    int lockFd;
    int listenFd;
    const int wakeFd;
    const DWORD accessMode;
    std::thread doorkeeper;

    std::mutex lock;
    std::condition_variable changed;
    stateE state = stateE::listening;
    pipeLinkP client;
    std::uint64_t disconnects = 0;
    bool closed = false;
};

}  // namespace win32
