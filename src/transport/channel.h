// channelC: the typed byte channel under every message a connection exchanges with its simulator.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/wait_policy.h"

namespace vindar {

// One pending write: a byte count, then the address of the first byte. The order and widths are those
// of the WinSock buffer descriptor, so the socket channel hands the list to its gathered send as it is.
// A copied piece keeps a null address until flush fixes it, because the copy area may move when it
// grows; a reference piece points into its caller's memory from the start.
struct writePiece {
    std::uint32_t len;
    char* buf;
};

// Values travel as the raw little-endian bytes of their in-memory form, without tags or padding. Writes
// are collected until flush, which sends them in list order and empties the list; reads block until all
// their bytes have arrived. Reading and writing are independent of each other.
//
// Threads: a channel has no lock. Only the thread that serves the connection reads and flushes it,
// for the connection's whole life, and writes it; the one exception is a call job on Zelmar's
// thread, which queues the reply's ports while that thread waits for it (the call hand-off orders
// the two). Writes never send, so the job never waits on the peer.
class channelC {
public:
    virtual ~channelC();
    channelC(const channelC&) = delete;
    channelC& operator=(const channelC&) = delete;

    // Transport hooks: the only operations that differ between the socket and the pipe channel.
    // readBytes returns when count bytes have been stored at destination.
    virtual void readBytes(void* destination, std::uint32_t count) = 0;
    // Fixes the copied pieces' addresses (fixPieceAddresses), sends every piece in list order and
    // calls resetWrite, also when the send fails.
    virtual void flush() = 0;
    // Up to max bytes, at least one, for tools that relay a stream without knowing its framing.
    // Answers 0 when the transport knows that the peer ended in order; here it reads one byte, and the
    // end surfaces as readBytes' failure.
    virtual std::uint32_t readSome(void* destination, std::uint32_t max);
    // Watches for input as the wait rule allows place (wait_policy.h), and returns as soon as a read
    // would not wait (or the watch is over). For a peer that answers within microseconds, this keeps
    // the thread from sleeping and being woken for each message. The caller tells the place when
    // the input came (waitPlaceC::endedSince). A transport that cannot look does nothing; a failure
    // to look is left to the read that follows.
    virtual void awaitInput(waitPlaceC& place);
    // The key of the connection's row in the machine's table of co-simulations (co_location.h), the
    // same at both ends; hostEnd tells which end asks. 0 for a connection that has no row: one to
    // another machine, or a transport that cannot tell.
    virtual std::uint64_t coLocationKey(bool hostEnd) const;
    // A time by which every read must have its bytes: one that would wait past it raises
    // failure::timedOutC instead (bytes there already are still taken). Set once for a whole
    // message, so a peer that sends it a byte at a time cannot stretch it. None (the default):
    // reads wait as long as it takes. After a time-out, what the read took of the message is lost,
    // so the caller ends the connection. A flush that waits for the peer (a pipe's always does; a
    // socket's when the message is larger than the system buffers) waits no longer than it either.
    using deadlineT = std::chrono::steady_clock::time_point;
    void setReadDeadline(std::optional<deadlineT> deadline) { readDeadline = deadline; }
    std::optional<deadlineT> deadline() const { return readDeadline; }

    // The connection handshake; a transport without one does nothing.
    virtual void clientHandshake(std::uint8_t greeting);
    virtual void serverHandshake(std::uint8_t greeting);

    // As readBytes, but taken straight from what the transport holds already when that is enough: a
    // message of many ports is mostly small reads that the look-ahead serves, and each would
    // otherwise be a call through the transport.
    void readHeld(void* destination, std::uint32_t count) {
        if (count <= heldBytes) {
            // An empty block may come with a null destination, which memcpy must not be given.
            if (count > 0) std::memcpy(destination, heldAt, count);
            heldAt += count;
            heldBytes -= count;
            return;
        }
        readBytes(destination, count);
    }

    // Typed reads: exactly the width of the value, no check on its contents.
    std::uint8_t readUChar() { return readValue<std::uint8_t>(); }
    std::uint16_t readUShort() { return readValue<std::uint16_t>(); }
    // The next count bytes (1 to 4) as the low-order bytes of an unsigned number.
    std::uint32_t readSized(std::uint32_t count);
    std::uint32_t readUInt() { return readValue<std::uint32_t>(); }
    std::int8_t readChar() { return readValue<std::int8_t>(); }
    std::int16_t readShort() { return readValue<std::int16_t>(); }
    std::int32_t readInt() { return readValue<std::int32_t>(); }
    float readFloat() { return readValue<float>(); }
    double readDouble() { return readValue<double>(); }
    std::int64_t readInt64() { return readValue<std::int64_t>(); }

    // Appends a piece that is sent from the caller's memory: the bytes must stay alive and unchanged
    // until the next flush or resetWrite. Nothing is copied.
    void writeRef(const void* source, std::uint32_t count);
    // Copies count bytes into the copy area; consecutive copied writes extend one piece. The usual
    // case, a write that extends the open piece within the area's room, stays inline.
    void writeBytes(const void* source, std::uint32_t count) {
        if (pieceOpen && count <= static_cast<std::uint32_t>(writeCapacity - writeUsed)) {
            // An empty block may come with a null source, which memcpy must not be given.
            if (count > 0) std::memcpy(writeBuffer + writeUsed, source, count);
            writeUsed += static_cast<std::int32_t>(count);
            pieces.back().len += count;
            return;
        }
        appendCopy(source, count);
    }
    // Two copied writes in one, for a message's head and its body: one check of the room.
    void writeBytes(const void* first, std::uint32_t firstCount, const void* second, std::uint32_t secondCount) {
        const std::uint64_t count = std::uint64_t{firstCount} + secondCount;
        if (pieceOpen && count <= static_cast<std::uint64_t>(writeCapacity - writeUsed)) {
            if (firstCount > 0) std::memcpy(writeBuffer + writeUsed, first, firstCount);
            if (secondCount > 0) std::memcpy(writeBuffer + writeUsed + firstCount, second, secondCount);
            writeUsed += static_cast<std::int32_t>(count);
            pieces.back().len += static_cast<std::uint32_t>(count);
            return;
        }
        appendCopy(first, firstCount);
        appendCopy(second, secondCount);
    }
    // Makes room in the copy area for count more bytes at once. A message of many small copied
    // writes (a reply with thousands of changed ports) says its size first: growing to exactly what
    // each write needs would copy the area over again at every write.
    void reserveCopy(std::uint32_t count);
    void writeUChar(std::uint8_t value) { writeBytes(&value, sizeof value); }
    void writeChar(std::int8_t value) { writeBytes(&value, sizeof value); }
    void writeUShort(std::uint16_t value) { writeBytes(&value, sizeof value); }
    void writeShort(std::int16_t value) { writeBytes(&value, sizeof value); }
    // The count (1 to 4) low-order bytes of value, lowest first.
    void writeSized(std::uint32_t value, std::uint32_t count);
    void writeUInt(std::uint32_t value) { writeBytes(&value, sizeof value); }
    void writeInt(std::int32_t value) { writeBytes(&value, sizeof value); }
    void writeFloat(float value) { writeBytes(&value, sizeof value); }
    void writeDouble(double value) { writeBytes(&value, sizeof value); }
    void writeInt64(std::int64_t value) { writeBytes(&value, sizeof value); }

    // Discards every pending piece. The copy area keeps its size, so steady traffic does not allocate.
    void resetWrite();

    // What is pending, for the transports and for tests that check how a message was gathered.
    const std::vector<writePiece>& pendingPieces() const { return pieces; }
    std::int32_t copyCapacity() const { return writeCapacity; }
    std::int32_t copyUsed() const { return writeUsed; }

protected:
    // handle: the transport (a socket, or a pipe handle in its integer form); the channel does not own
    // it and never closes it. initialCapacity: the first size of the copy area.
    channelC(std::uintptr_t handle, std::int32_t initialCapacity);

    // First step of every flush: gives each copied piece its place in the copy area.
    void fixPieceAddresses();

    // For a transport's wait: the milliseconds left to the deadline, rounded up so that a wait never
    // ends before it, and 0 once it has passed (a wait of 0 only looks); INFINITE without one.
    std::uint32_t waitAllowance() const;

    std::uintptr_t handle;
    std::vector<writePiece> pieces;
    // Received bytes that the transport holds and no read has taken yet: heldBytes of them from
    // heldAt. A transport with a look-ahead keeps these two up to date, so that the inline reads
    // above take from it; one without leaves them at nothing, and every read reaches readBytes.
    const char* heldAt = nullptr;
    std::uint32_t heldBytes = 0;

private:
    template <typename T>
    T readValue() {
        T value;
        readHeld(&value, sizeof value);
        return value;
    }
    // writeBytes beyond the inline case: a new piece, or a copy area that must grow first.
    void appendCopy(const void* source, std::uint32_t count);

    std::optional<deadlineT> readDeadline;
    char* writeBuffer = nullptr;
    std::int32_t writeCapacity = 0;
    std::int32_t writeUsed = 0;
    bool pieceOpen = false;
};

// Gives a channel's reads a deadline limit from now for the life of the scope, and takes it away
// again however the scope ends.
class readDeadlineC {
public:
    readDeadlineC(channelC& channel, std::chrono::milliseconds limit) : channel(channel) {
        // A limit past what the clock counts (milliseconds::max(), say) is no limit: the sum would
        // overflow.
        const auto now = std::chrono::steady_clock::now();
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(channelC::deadlineT::max() - now);
        channel.setReadDeadline(limit < room ? std::optional<channelC::deadlineT>(now + limit) : std::nullopt);
    }
    ~readDeadlineC() { channel.setReadDeadline(std::nullopt); }
    readDeadlineC(const readDeadlineC&) = delete;
    readDeadlineC& operator=(const readDeadlineC&) = delete;

private:
    channelC& channel;
};

}  // namespace vindar
