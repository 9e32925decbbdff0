// The bytes of the connection handshake, shared by the server and the simulator-side client library.
#pragma once

#include <cstdint>

namespace vindar {

// The greeting that opens every TCP connection; the server answers it plus 1, 2 or 3.
inline constexpr std::uint8_t greetingCode = 200;

// Sent by a genuine client after the greeting, and compared by the server byte by byte.
inline constexpr std::uint8_t handshakeIdentification[3] = {0x56, 0xD1, 0x3A};
// Sent by a genuine server after accepting, and compared by the client byte by byte.
inline constexpr std::uint8_t handshakeAnswer[3] = {0x7E, 0x29, 0xB4};
// Sent instead by a server that demands a secret: a challenge follows, which the client must answer
// with its proof of the secret before the server accepts it. The first byte tells the two apart.
inline constexpr std::uint8_t handshakeSecretAnswer[3] = {0xA3, 0x5F, 0x18};

// Version and platform of this build: both ends must agree on them, because values travel as the
// raw bytes of their in-memory form.
inline constexpr std::uint8_t handshakeVersionMajor = 1;
inline constexpr std::uint8_t handshakeVersionMinor = 0;
inline constexpr std::uint8_t handshakePlatform = 87;  // 'W'

}  // namespace vindar
