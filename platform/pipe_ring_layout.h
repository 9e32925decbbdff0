// The shared mapping of a pipe connection over rings: where each field lives and which end writes it.
#pragma once

#include <cstddef>
#include <cstdint>

// docs/pipe.md describes the same layout for an implementation in another language. All fields are
// little-endian and naturally aligned; indices are 64-bit, wake-up words 32-bit (futex words).
namespace win32::pipeRing {

inline constexpr std::uint32_t magic = 0x676E7256;  // the bytes "Vrng"
inline constexpr std::uint32_t version = 1;

// The header page: magic, version and the size of each ring, written by the server before it hands
// the mapping over and never changed; then one control block per ring.
inline constexpr std::size_t headerBytes = 4096;
inline constexpr std::size_t magicAt = 0;
inline constexpr std::size_t versionAt = 4;
inline constexpr std::size_t ringBytesAt = 8;

// Each ring's capacity is a power of two in this range; the server makes rings of defaultRingBytes.
inline constexpr std::uint32_t smallestRingBytes = 4096;
inline constexpr std::uint32_t largestRingBytes = 1u << 24;
inline constexpr std::uint32_t defaultRingBytes = 1u << 16;

// Ring 0 carries the server's bytes to the client, ring 1 the client's to the server.
inline constexpr int serverToClient = 0;
inline constexpr int clientToServer = 1;

// A control block; every field on a cache line of its own, so that the two ends' stores do not
// fight over one line. head: bytes ever written (only the ring's writer stores it). tail: bytes
// ever read (only the reader stores it). Byte number i of the stream lives at data[i % ringBytes],
// and 0 <= head - tail <= ringBytes always holds for an honest pair. readerWaiting / writerWaiting:
// how many of that end's threads sleep on dataSignal / spaceSignal (each stored only by its own
// end); dataSignal is bumped by the writer after it moved head while a reader sleeps, spaceSignal by
// the reader after it moved tail while a writer sleeps; each is then woken with FUTEX_WAKE.
inline constexpr std::size_t controlAt(int ring) { return 256 + 512 * static_cast<std::size_t>(ring); }
inline constexpr std::size_t headAt = 0;
inline constexpr std::size_t tailAt = 64;
inline constexpr std::size_t readerWaitingAt = 128;
inline constexpr std::size_t dataSignalAt = 192;
inline constexpr std::size_t writerWaitingAt = 256;
inline constexpr std::size_t spaceSignalAt = 320;

// The rings' bytes follow the header page, ring 0 first.
inline constexpr std::size_t dataAt(int ring, std::uint32_t ringBytes) {
    return headerBytes + static_cast<std::size_t>(ring) * ringBytes;
}
inline constexpr std::size_t mappingBytes(std::uint32_t ringBytes) { return headerBytes + 2 * std::size_t{ringBytes}; }

// Admission (see pipe_server_end.h): a client that can map rings sets this bit in the byte that
// asks for access; a server that grants them answers pipeVerdictRings with the mapping's memfd
// attached (SCM_RIGHTS), one that does not answers the plain verdict and the bytes flow over the
// socket.
inline constexpr unsigned char wantsRings = 0x4;

}  // namespace win32::pipeRing
