// The secret that a socket server may demand of its simulators, and the proofs that show it is known
// without sending it: HMAC-SHA256 over a challenge the server draws for each connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vindar {

using digestT = std::array<std::uint8_t, 32>;

// SHA-256 and HMAC-SHA256 as the standards define them (FIPS 180-4, RFC 2104).
digestT sha256(const void* data, std::size_t size);
digestT hmacSha256(const std::string& key, const void* data, std::size_t size);

// Compares in a time that does not depend on where the two first differ, so that the time of a
// refusal tells a guesser nothing about how much of a proof was right.
bool sameDigest(const digestT& a, const digestT& b);

// The size of the challenge the server sends, and of each proof.
inline constexpr std::size_t challengeSize = 32;
using challengeT = std::array<std::uint8_t, challengeSize>;

// A challenge no earlier connection has seen, from the system's source of random numbers.
challengeT drawChallenge();

// The client's proof and the server's: different labels, so that neither can be replayed as the
// other.
digestT clientProof(const std::string& secret, const challengeT& challenge);
digestT serverProof(const std::string& secret, const challengeT& challenge);

// The longest secret that a secret file may hold.
inline constexpr std::size_t maxSecretSize = 4096;

// Reads a secret file: its bytes, less the line ends after the last other character. Raises a text
// naming the file when it cannot be read, is empty or is longer than maxSecretSize; the text never
// holds the secret.
std::string readSecretFile(const std::string& path);

}  // namespace vindar
