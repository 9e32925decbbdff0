// admission_secret: SHA-256, HMAC-SHA256, the challenge and the proofs of a server's secret.
#include "transport/admission_secret.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace vindar {

namespace {

// Computes the proofs by which two sides can show that they hold the same secret without sending
// it. The secret comes from readSecretFile and the random challenge from drawChallenge;
// clientProof and serverProof pass both through proof to hmacSha256, and sameDigest compares
// results. Underneath, sha256C gathers input into 64-byte blocks and folds each full one into its
// state, using one of these constants per round. A hash object takes any number of add calls and
// then a single finish.
constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers here use 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The hash's running state over a message given in pieces.
class sha256C {
public:
    // Pieces may be cut anywhere: a partial block waits in block for the next call. A full one is
    // compressed at once, so filled is below 64 whenever add returns.
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        total += size;
        while (size > 0) {
            const std::size_t take = std::min(size, block.size() - filled);
            std::memcpy(block.data() + filled, bytes, take);
            filled += take;
            bytes += take;
            size -= take;
            if (filled == block.size()) {
                compress();
                filled = 0;
            }
        }
    }

    // Pads through add itself, which changes state, filled and total, so the object cannot be used
    // for another message afterwards.
    digestT finish() {
        // Taken before the padding, which add counts into total as well.
        const std::uint64_t bits = total * 8;
        const std::uint8_t one = 0x80;
        // The zeros stop at 56 to leave eight bytes for the length. A 3-byte message gets 0x80 and
        // 52 zeros; a 60-byte one stands at 61 after the 0x80, so zeros complete that block and 56
        // more begin another.
        add(&one, 1);
        const std::uint8_t zero = 0;
        while (filled != 56) add(&zero, 1);
        std::uint8_t length[8];
        for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        // Brings filled from 56 to 64, which makes add compress the last block; state is final
        // only after this.
        add(length, 8);
        digestT digest;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
        return digest;
    }

private:
    void compress() {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
                   std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
        // Each further word mixes four earlier ones, so the order is fixed: w[16] needs w[0],
        // w[1], w[9] and w[14]. Sums wrap modulo 2^32, as the hash requires.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
                      g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                     roundConstants[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Shifted from h downwards so that each variable is read before it is overwritten; e
            // needs the old d, and a comes last.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The rounds' result is added to the state they began with, which chains each block to
        // those before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }

    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> block{};
    std::size_t filled = 0;
    std::uint64_t total = 0;
};

// The label goes in without its terminating zero, directly followed by the raw challenge bytes.
digestT proof(const char* label, const std::string& secret, const challengeT& challenge) {
    std::string message(label);
    message.append(reinterpret_cast<const char*>(challenge.data()), challenge.size());
    return hmacSha256(secret, message.data(), message.size());
}

}  // namespace

digestT sha256(const void* data, std::size_t size) {
    sha256C hash;
    hash.add(data, size);
    return hash.finish();
}

digestT hmacSha256(const std::string& key, const void* data, std::size_t size) {
    // A key longer than the block is replaced by its hash; a shorter one is padded with zeros.
    std::array<std::uint8_t, 64> padded{};
    // A key of exactly 64 bytes is used as it is; from 65 on, its 32-byte hash takes its place and
    // the rest stays zero.
    if (key.size() > padded.size()) {
        const digestT hashed = sha256(key.data(), key.size());
        std::memcpy(padded.data(), hashed.data(), hashed.size());
    } else {
        std::memcpy(padded.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, 64> inner, outer;
    // The two masks make two different keys of one: a key byte 0x61 becomes 0x57 inside and 0x3d
    // outside.
    for (std::size_t i = 0; i < padded.size(); ++i) {
        inner[i] = padded[i] ^ 0x36;
        outer[i] = padded[i] ^ 0x5c;
    }
    sha256C first;
    first.add(inner.data(), inner.size());
    first.add(data, size);
    const digestT innerDigest = first.finish();
    sha256C second;
    second.add(outer.data(), outer.size());
    second.add(innerDigest.data(), innerDigest.size());
    return second.finish();
}

bool sameDigest(const digestT& a, const digestT& b) {
    // Every byte is looked at whatever the earlier ones were; volatile keeps the compiler from
    // turning the sum of differences back into an early exit.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

challengeT drawChallenge() {
    // The library's device is the system's random source (getrandom or /dev/urandom here), never a
    // seeded generator.
    std::random_device source;
    challengeT challenge;
    // Each draw fills four bytes, so the challenge's size must be a multiple of four or the last
    // round would write past its end.
    for (std::size_t i = 0; i < challenge.size(); i += 4) {
        const unsigned value = source();
        for (std::size_t j = 0; j < 4; ++j) challenge[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
    }
    return challenge;
}

// The label differs from serverProof's, so one side's proof cannot be sent back as the other's for
// the same challenge.
digestT clientProof(const std::string& secret, const challengeT& challenge) {
    return proof("vindar simulator", secret, challenge);
}

digestT serverProof(const std::string& secret, const challengeT& challenge) {
    return proof("vindar server", secret, challenge);
}

std::string readSecretFile(const std::string& path) {
    // Binary, so that no line-end translation changes the bytes that become the key.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw "Cannot read the secret file '" + path + "'";
    std::string secret;
    char piece[1024];
    // The last, short read fails yet still delivers bytes; gcount lets them in, and the next read,
    // with none, ends the loop.
    while (file.read(piece, sizeof piece) || file.gcount() > 0) {
        secret.append(piece, static_cast<std::size_t>(file.gcount()));
        // Stops an oversized file early. The two spare bytes leave room for a "\r\n" after a
        // secret of full length; the exact limit is checked once line ends are gone.
        if (secret.size() > maxSecretSize + 2)
            throw "The secret file '" + path + "' holds more than " + std::to_string(maxSecretSize) + " bytes";
    }
    // The loop ends alike at end of file and on a read error; without this check a secret cut
    // short would be accepted.
    if (file.bad()) throw "Cannot read the secret file '" + path + "'";
    // An editor's or echo's line end is no part of the secret.
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    if (secret.empty()) throw "The secret file '" + path + "' is empty";
    if (secret.size() > maxSecretSize)
        throw "The secret file '" + path + "' holds more than " + std::to_string(maxSecretSize) + " bytes";
    return secret;
}

}  // namespace vindar
