// socketChannelC: look-ahead reads, gathered sends and both sides of the connection handshake.
#include "transport/socket_channel.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "platform/co_location.h"
#include "transport/admission_secret.h"
#include "transport/handshake_codes.h"
#include "transport/socket_wrappers.h"

namespace vindar {

namespace {

const char* const unexpectedClient = "Connection attempt by an unexpected client - connection closed\n";
const char* const notAServer =
    "Handshaking with the server failed - Server was NOT a 'Tresso' server, change the port\n";
const char* const secretWanted =
    "Handshaking with the server failed - the server demands a secret: set VINDAR_SECRET_FILE to a file "
    "that holds it\n";
const char* const secretRefused = "Handshaking with the server failed - the server refused this simulator's secret\n";

// The piece list is handed to the gathered send as it is when its layout is that of the send
// descriptor, which holds on the 32-bit target; elsewhere it is copied descriptor by descriptor.
constexpr bool piecesAreSendBuffers =
    sizeof(writePiece) == sizeof(win32::WSABUF) && sizeof(win32::WSABUF::len) == sizeof(writePiece::len) &&
    offsetof(win32::WSABUF, len) == offsetof(writePiece, len) &&
    offsetof(win32::WSABUF, buf) == offsetof(writePiece, buf);

}  // namespace

socketChannelC::socketChannelC(win32::SOCKET socket)
    : channelC(static_cast<std::uintptr_t>(socket), initialCopyCapacity) {
    recvBufs[0].len = 0;
    recvBufs[0].buf = nullptr;
    recvBufs[1].len = lookAheadSize;
    recvBufs[1].buf = lookAhead;
    heldAt = lookAhead;
}

socketChannelC::~socketChannelC() = default;

void socketChannelC::readBytes(void* destination, std::uint32_t count) {
    char* out = static_cast<char*>(destination);
    const std::uint32_t held = heldBytes;
    if (held >= count) {
        if (count > 0)
            std::memcpy(out, heldAt, count);
        heldAt += count;
        heldBytes -= count;
        return;
    }
    if (held > 0)
        std::memcpy(out, heldAt, held);
    // The look-ahead is empty from here on: if the receive fails, what it held has been delivered.
    heldAt = lookAhead;
    heldBytes = 0;
    heldBytes = static_cast<std::uint32_t>(receiveInto(out + held, count - held));
}

std::int32_t socketChannelC::receiveInto(char* destination, std::uint32_t count) {
    recvBufs[0].len = count;
    recvBufs[0].buf = destination;
    std::uint64_t total = 0;
    for (;;) {
        awaitReadable();
        win32::DWORD got = 0;
        win32::DWORD flags = 0;
        const int result = win32::WSARecv(socket(), recvBufs, 2, &got, &flags, nullptr, nullptr);
        receiveCalls.fetch_add(1, std::memory_order_release);
        if (result != 0)
            receiveFailed();
        total += got;
        if (total >= count)
            return static_cast<std::int32_t>(total - count);
        if (got == 0)
            throw failure::closedByPeerC();
        recvBufs[0].buf += got;
        recvBufs[0].len -= got;
    }
}

void socketChannelC::awaitReadable() {
    if (!deadline())
        return;
    // Each wait is given what is left of the one deadline, so bytes that trickle in do not extend it.
    // A poll takes at most 24 days in its int; a longer time left is waited for in turns.
    const std::uint32_t left = waitAllowance();
    const bool beyondOnePoll = left > static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    win32::WSAPOLLFD readable{socket(), win32::POLLRDNORM, 0};
    const int ready = win32::WSAPoll(&readable, 1, beyondOnePoll ? std::numeric_limits<int>::max() : static_cast<int>(left));
    if (ready == 0 && beyondOnePoll)
        return awaitReadable();
    if (ready == 0)
        throw failure::timedOutC();
    if (ready < 0)
        receiveFailed();
    // Bytes, an end or a failure: the receive that follows tells which without waiting.
}

void socketChannelC::receiveFailed() {
    const int code = win32::WSAGetLastError();
    if (code == 10054 || code == 10060 || code == 10061) {
        // Both steps are taken whatever the first answers: after a reset the shutdown fails (the
        // socket is no longer connected), and the socket must still be closed.
        win32::shutdown(socket(), win32::SD_BOTH);
        win32::closesocket(socket());
        throw failure::closedByPeerC();
    }
    throw failure::socketErrorC(code, sockErrorText("Socket Receive Failed", code));
}

std::uint32_t socketChannelC::readSome(void* destination, std::uint32_t max) {
    if (max == 0)
        return 0;
    if (heldBytes > 0) {
        const std::uint32_t n = std::min(max, heldBytes);
        readBytes(destination, n);
        return n;
    }
    awaitReadable();
    win32::WSABUF buffer;
    buffer.len = max;
    buffer.buf = static_cast<char*>(destination);
    win32::DWORD got = 0;
    win32::DWORD flags = 0;
    const int result = win32::WSARecv(socket(), &buffer, 1, &got, &flags, nullptr, nullptr);
    receiveCalls.fetch_add(1, std::memory_order_release);
    if (result != 0)
        receiveFailed();
    return got;
}

std::uint64_t socketChannelC::coLocationKey(bool hostEnd) const {
    win32::sockaddr_in own{}, peer{};
    int ownLength = sizeof own, peerLength = sizeof peer;
    if (win32::getsockname(socket(), reinterpret_cast<win32::sockaddr*>(&own), &ownLength) != 0 ||
        win32::getpeername(socket(), reinterpret_cast<win32::sockaddr*>(&peer), &peerLength) != 0 ||
        own.sin_family != win32::AF_INET || peer.sin_family != win32::AF_INET)
        return 0;
    // 127.0.0.0/8: the first byte of the address as it travels.
    if (reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr)[0] != 127) return 0;
    const win32::sockaddr_in& simulator = hostEnd ? peer : own;
    const win32::sockaddr_in& host = hostEnd ? own : peer;
    return vindar::coLocationKey(simulator.sin_addr.s_addr, simulator.sin_port, host.sin_addr.s_addr, host.sin_port);
}

void socketChannelC::awaitInput(waitPlaceC& place) {
    if (heldBytes > 0) return;
    // A look is a system call that holds the socket's lock, which the arriving message needs too:
    // one look in every sixteen turns of the watch, the others only pause. A thread that hands its
    // processor over at every turn looks at every turn: the message came while it was away.
    const unsigned every = threadPlaced() ? 1 : 16;
    unsigned turn = 0;
    place.watch([this, &turn, every] {
        if (turn++ % every != 0) return false;
        win32::u_long available = 0;
        return win32::ioctlsocket(socket(), win32::FIONREAD, &available) != 0 || available > 0;
    });
}

void socketChannelC::flush() {
    fixPieceAddresses();
    // A send waits only when the system has no room for the message, which over a conversation that
    // answers every call means a message larger than what the two ends buffer, to a peer that stopped
    // reading (a server held in a debugger, say). Under a deadline such a send gets the time left as
    // the socket's send time-out; the send goes on after each part that leaves, so a peer that reads
    // a little at a time can stretch it, but one that reads nothing cannot.
    bool limited = false;
    if (deadline()) {
        std::uint64_t total = 0;
        for (const writePiece& piece : pieces) total += piece.len;
        limited = total > unlimitedSendBytes;
        if (limited) sendTimeOut(std::max<std::uint32_t>(waitAllowance(), 1));
    }
    win32::DWORD sent = 0;
    int result;
    if constexpr (piecesAreSendBuffers) {
        result = win32::WSASend(socket(), reinterpret_cast<win32::WSABUF*>(pieces.data()),
                                static_cast<win32::DWORD>(pieces.size()), &sent, 0, nullptr, nullptr);
    } else {
        sendBuffers.resize(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            sendBuffers[i].len = pieces[i].len;
            sendBuffers[i].buf = pieces[i].buf;
        }
        result = win32::WSASend(socket(), sendBuffers.data(), static_cast<win32::DWORD>(sendBuffers.size()),
                                &sent, 0, nullptr, nullptr);
    }
    const int code = result != 0 ? win32::WSAGetLastError() : 0;
    if (limited) sendTimeOut(0);
    if (result != 0) {
        resetWrite();
        if (limited && code == win32::WSAETIMEDOUT)
            throw failure::timedOutC();
        if (code == 10060 || code == 10061)
            throw std::string("restartConnect");
        throw failure::socketErrorC(code, sockErrorText("Socket Send Failed", code));
    }
    resetWrite();
}

void socketChannelC::sendTimeOut(std::uint32_t milliseconds) {
    // A failure leaves the send as it was, unbounded: the deadline then holds for reads alone.
    const win32::DWORD value = milliseconds;
    win32::setsockopt(socket(), win32::SOL_SOCKET, win32::SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
                      sizeof value);
}

void socketChannelC::serverHandshake(std::uint8_t greeting) {
    const char* refusal = nullptr;
    try {
        if (readUChar() != greeting)
            throw std::string("greeting");
        // Each identification byte is judged as it arrives, so a stranger is dropped at its first
        // wrong byte without waiting for the rest.
        for (std::uint8_t expected : handshakeIdentification)
            if (readUChar() != expected)
                throw std::string("identification");
        const std::uint8_t major = readUChar();
        const std::uint8_t minor = readUChar();
        const std::uint8_t platform = readUChar();
        if (major == handshakeVersionMajor && minor == handshakeVersionMinor) {
            if (platform == handshakePlatform) {
                writeUChar(static_cast<std::uint8_t>(greeting + 1));
                if (secret.empty()) {
                    for (std::uint8_t b : handshakeAnswer)
                        writeUChar(b);
                    flush();
                    return;
                }
                // The secret never crosses the wire: the client proves it knows it by its HMAC over a
                // challenge no other connection sees, and a wrong proof is dropped like a stranger.
                for (std::uint8_t b : handshakeSecretAnswer)
                    writeUChar(b);
                const challengeT challenge = drawChallenge();
                writeBytes(challenge.data(), challenge.size());
                flush();
                digestT proof;
                readBytes(proof.data(), proof.size());
                if (!sameDigest(proof, clientProof(secret, challenge)))
                    throw std::string("secret");
                const digestT answer = serverProof(secret, challenge);
                writeBytes(answer.data(), answer.size());
                flush();
                return;
            }
            writeUChar(static_cast<std::uint8_t>(greeting + 3));
            flush();
            refusal = "Connection attempt by an illegal cross-platform client";
        } else {
            writeUChar(static_cast<std::uint8_t>(greeting + 2));
            flush();
            refusal = "Connection attempt by an illegal cross-version client";
        }
    } catch (...) {
        // Whatever broke the greeting (a wrong byte, a closed or failed socket), the peer is no client
        // of ours, and that is all the server says about it.
        throw std::string(unexpectedClient);
    }
    throw std::string(refusal);
}

void socketChannelC::clientHandshake(std::uint8_t greeting) {
    // The reply byte is compared as a number with G + 1, G + 2, G + 3, without wrapping at 256.
    int reply = -1;
    const char* outcome = notAServer;
    try {
        writeUChar(greeting);
        for (std::uint8_t b : handshakeIdentification)
            writeUChar(b);
        writeUChar(handshakeVersionMajor);
        writeUChar(handshakeVersionMinor);
        writeUChar(handshakePlatform);
        flush();
        reply = readUChar();
        if (reply == greeting + 1) {
            const std::uint8_t first = readUChar();
            const bool challenged = first == handshakeSecretAnswer[0];
            const std::uint8_t* answer = challenged ? handshakeSecretAnswer : handshakeAnswer;
            bool genuine = first == answer[0];
            for (int i = 1; genuine && i < 3; ++i)
                genuine = readUChar() == answer[i];
            if (genuine && !challenged)
                return;
            if (genuine) {
                challengeT challenge;
                readBytes(challenge.data(), challenge.size());
                if (secret.empty()) {
                    outcome = secretWanted;
                    throw outcome;
                }
                const digestT proof = clientProof(secret, challenge);
                writeBytes(proof.data(), proof.size());
                flush();
                // A server that finds the proof wrong closes without a word.
                outcome = secretRefused;
                digestT answer;
                readBytes(answer.data(), answer.size());
                outcome = notAServer;
                if (sameDigest(answer, serverProof(secret, challenge)))
                    return;
            }
        }
    } catch (...) {
        // Whatever broke the answer (a wrong byte, a closed or failed socket), the peer is no server
        // of ours, and that is all the client says about it, unless it asked for a secret.
        throw std::string(outcome);
    }
    if (reply == greeting + 2)
        throw std::string("Handshaking with the server failed - Libraries are from different versions\n");
    if (reply == greeting + 3)
        throw std::string("Handshaking with the server failed - Cross-platform operation is not supported\n");
    throw std::string(notAServer);
}

}  // namespace vindar
