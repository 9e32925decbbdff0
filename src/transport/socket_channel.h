// socketChannelC: the channel over a connected TCP socket, with its look-ahead and the handshake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/winsock2.h"
#include "transport/channel.h"

namespace vindar {

// Reads are served from a look-ahead buffer that the receive completing a read fills as well, so the
// many small typed reads of a message cost few system calls; a flush leaves in one gathered send. The
// socket stays blocking with no options set: a read waits until its bytes arrive or the connection
// fails, or, with a read deadline, polls with the time left to it before each receive. The channel
// neither owns nor closes the socket, except after a reset seen while reading. Under a deadline, a
// large message's send is bounded by it as well (flush).
//
// Threads: only the thread that serves the connection uses the channel.
class socketChannelC : public channelC {
public:
    static constexpr std::int32_t lookAheadSize = 16384;
    static constexpr std::int32_t initialCopyCapacity = 2048;

    explicit socketChannelC(win32::SOCKET socket);
    ~socketChannelC() override;

    void readBytes(void* destination, std::uint32_t count) override;
    void flush() override;
    // The simulator's side of the handshake: identifies as a genuine client, checks the answer.
    void clientHandshake(std::uint8_t greeting) override;
    // The server's side: returns when the client is accepted, raises the outcome's text otherwise.
    void serverHandshake(std::uint8_t greeting) override;
    // The secret that the server's side demands, or that the simulator's side presents when asked;
    // empty (the default) for none. Set before the handshake.
    void setSecret(std::string shared) { secret = std::move(shared); }

    // What the look-ahead holds, or else what one receive brings; 0 when the peer has closed its side
    // in an orderly way.
    std::uint32_t readSome(void* destination, std::uint32_t max) override;
    // Asks the socket how much has arrived, again and again, until something has or the watch is over.
    void awaitInput(waitPlaceC& place) override;
    // The two addresses, for a peer on this machine's loopback only.
    std::uint64_t coLocationKey(bool hostEnd) const override;

    win32::SOCKET socket() const { return static_cast<win32::SOCKET>(handle); }

    // What the look-ahead holds and how many system receives have returned, for tests that check how
    // reads are served. The count alone may be read from another thread while a read is under way.
    std::int32_t lookAheadHeld() const { return static_cast<std::int32_t>(heldBytes); }
    std::int32_t lookAheadOffset() const {
        return heldBytes == 0 ? 0 : static_cast<std::int32_t>(heldAt - lookAhead);
    }
    std::uint64_t systemReceives() const { return receiveCalls.load(std::memory_order_acquire); }

private:
    // With a deadline, waits until a receive would not wait, within the time left; raises
    // failure::timedOutC when none is left. Without one, returns at once: the receive waits.
    void awaitReadable();
    // Receives count bytes into destination, and as many more as have arrived (up to the look-ahead's
    // size) into the look-ahead; answers how many extra bytes it left there.
    std::int32_t receiveInto(char* destination, std::uint32_t count);
    // The socket's send time-out in milliseconds, 0 for none.
    void sendTimeOut(std::uint32_t milliseconds);
    // A message of at most this many bytes finds room in the smallest send buffer the system gives
    // a socket (4608 bytes), once the peer has read what came before, so its send never waits for
    // the peer and needs no time-out under a deadline; most calls are far smaller.
    static constexpr std::uint64_t unlimitedSendBytes = 4096;
    // Fails the read after WSARecv failed: closes a reset connection, names any other code.
    [[noreturn]] void receiveFailed();

    win32::WSABUF recvBufs[2];
    std::vector<win32::WSABUF> sendBuffers;  // only where pieces cannot be sent as they are
    // What it holds is the channel's heldAt and heldBytes.
    char lookAhead[lookAheadSize];
    std::atomic<std::uint64_t> receiveCalls{0};
    std::string secret;
};

}  // namespace vindar
