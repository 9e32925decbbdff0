// channelC: typed values over any transport, with writes gathered into pieces until flush.
#include "transport/channel.h"

#include "platform/windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace vindar {

channelC::channelC(std::uintptr_t handle, std::int32_t initialCapacity) : handle(handle) {
    writeBuffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(initialCapacity)));
    if (writeBuffer == nullptr)
        throw std::string("Fatal error - memory allocation failed");
    writeCapacity = initialCapacity;
}

channelC::~channelC() { std::free(writeBuffer); }

std::uint32_t channelC::readSome(void* destination, std::uint32_t max) {
    if (max == 0)
        return 0;
    readBytes(destination, 1);
    return 1;
}

void channelC::awaitInput(waitPlaceC&) {}

std::uint64_t channelC::coLocationKey(bool) const { return 0; }

std::uint32_t channelC::waitAllowance() const {
    if (!readDeadline)
        return win32::INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*readDeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::chrono::milliseconds::rep>(left.count(), win32::INFINITE - 1));
}

void channelC::clientHandshake(std::uint8_t) {}
void channelC::serverHandshake(std::uint8_t) {}

// The count bytes land in the low-order end of a little-endian zero, so they read as an unsigned
// number of count bytes. A count above 4 would write past the value, so it is refused.
std::uint32_t channelC::readSized(std::uint32_t count) {
    if (count > sizeof(std::uint32_t))
        throw std::string("Sized read of more than 4 bytes");
    std::uint32_t value = 0;
    readBytes(&value, count);
    return value;
}

void channelC::writeRef(const void* source, std::uint32_t count) {
    // A null address marks a copied piece; a reference to nowhere would send bytes of the copy area.
    if (source == nullptr && count > 0)
        throw std::string("Reference write without an address");
    // The address travels in a send descriptor, which is not const; the bytes are only ever read.
    pieces.push_back({count, static_cast<char*>(const_cast<void*>(source))});
    pieceOpen = false;
}

void channelC::reserveCopy(std::uint32_t count) {
    // The copy area grows to exactly what the message needs and keeps that size, so a steady stream
    // of messages of one size allocates once. A message beyond the 32-bit size is refused rather
    // than letting the size wrap.
    if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max() - writeUsed))
        throw std::string("Fatal error - memory reallocation failed");
    const std::int32_t needed = writeUsed + static_cast<std::int32_t>(count);
    if (needed > writeCapacity) {
        char* grown = static_cast<char*>(std::realloc(writeBuffer, static_cast<std::size_t>(needed)));
        if (grown == nullptr)
            throw std::string("Fatal error - memory reallocation failed");
        writeBuffer = grown;
        writeCapacity = needed;
    }
}

void channelC::appendCopy(const void* source, std::uint32_t count) {
    reserveCopy(count);
    const std::int32_t needed = writeUsed + static_cast<std::int32_t>(count);
    if (count > 0)
        std::memcpy(writeBuffer + writeUsed, source, count);
    writeUsed = needed;
    if (pieceOpen)
        pieces.back().len += count;
    else {
        pieces.push_back({count, nullptr});
        pieceOpen = true;
    }
}

void channelC::writeSized(std::uint32_t value, std::uint32_t count) {
    if (count > sizeof value)
        throw std::string("Sized write of more than 4 bytes");
    writeBytes(&value, count);
}

// The piece list keeps its storage: like the copy area, it is sized by the largest message so far.
void channelC::resetWrite() {
    pieces.clear();
    writeUsed = 0;
    pieceOpen = false;
}

void channelC::fixPieceAddresses() {
    char* next = writeBuffer;
    for (writePiece& piece : pieces) {
        if (piece.buf == nullptr) {
            piece.buf = next;
            next += piece.len;
        }
    }
}

}  // namespace vindar
