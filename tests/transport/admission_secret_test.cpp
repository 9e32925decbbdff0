// admission_secret_test.cpp: SHA-256 and HMAC-SHA256 against published and independently computed
// digests, the constant-time comparison, the challenge, and what a secret file may hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/private_runtime_dir.h"
#include "transport/admission_secret.h"

namespace vindar {
namespace {

// Each byte becomes exactly two lowercase digits, so a 32-byte digest gives 64 characters that
// compare directly with the literals in the tests; byte 0x0a gives "0a", not "a".
std::string hex(const digestT& digest) {
    std::string out;
    // Room for two digits and the terminating null; with less, snprintf would cut off the second
    // digit.
    char two[3];
    for (std::uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Reads the text two digits at a time, so "0b19" gives the bytes 11 and 25. A last digit without a
// partner is dropped, and a pair that does not start with a number makes std::stoi throw.
std::string unhex(const std::string& text) {
    std::string out;
    // Testing i + 1 < size() rather than i < size() - 1 keeps empty text from wrapping the
    // unsigned size around.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Lengths on both sides of where the padding needs a second block (55, 56) and of a block's end;
// the digests are Python's hashlib over bytes (7 i + 3) mod 256.
TEST(AdmissionSecret, Sha256MatchesReferenceDigestsAcrossBlockBoundaries) {
    // Padding takes at least nine bytes, a marker and an eight-byte length: 55 + 9 fills one
    // 64-byte block and 119 + 9 fills two, while 56 and 120 each spill into another block.
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {1, "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {1000, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        // For size 0 the vector's data() may be null, so that case also hashes a null pointer with
        // length zero.
        std::vector<std::uint8_t> message(size);
        // The cast keeps the low byte: i = 36 gives 255 and i = 37 gives 262 - 256 = 6.
        // Neighbouring 64-byte blocks differ, so a block skipped or taken twice changes the
        // digest.
        for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 3);
        EXPECT_EQ(hex(sha256(message.data(), message.size())), expected);
    }
    EXPECT_EQ(hex(sha256("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 4231's test cases (the truncated case 5 left out), among them keys longer than a block.
TEST(AdmissionSecret, HmacSha256MatchesTheStandardsTestCases) {
    struct hmacCase {
        std::string key, data, expected;
    };
    // 262 digits make 131 bytes of 0xaa, more than the 64-byte block, so HMAC has to hash the key
    // before using it.
    const std::string longKey = unhex(std::string(262, 'a'));
    const hmacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {longKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const hmacCase& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(hex(hmacSha256(c.key, c.data.data(), c.data.size())), c.expected);
    }
}

TEST(AdmissionSecret, ProofsDifferByRoleAndChallengeAndCompareWhole) {
    const challengeT first = drawChallenge();
    // The set starts with the first challenge, so a later draw that repeats it counts as a
    // duplicate too; insert reports false for any value already held.
    std::set<challengeT> seen{first};
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(drawChallenge()).second) << "a challenge came twice";
    const digestT proof = clientProof("s3cret", first);
    EXPECT_TRUE(sameDigest(proof, clientProof("s3cret", first)));
    // The secret and challenge are the same here and only the role differs; were the two proofs
    // equal, one end could answer with the proof it had just received.
    EXPECT_FALSE(sameDigest(proof, serverProof("s3cret", first)));
    EXPECT_FALSE(sameDigest(proof, clientProof("s3cret!", first)));
    for (std::size_t at = 0; at < proof.size(); ++at) {
        // A fresh copy each round leaves exactly one differing bit, so a comparison that skips a
        // byte fails at that position; piled-up changes would hide it.
        digestT other = proof;
        other[at] ^= 1;
        EXPECT_FALSE(sameDigest(proof, other)) << "a difference at byte " << at << " went unseen";
    }
}

TEST(AdmissionSecret, ASecretFileGivesItsBytesLessTheFinalLineEndsOrFailsWithItsName) {
    test::privateRuntimeDirC dir;
    const std::string path = dir.path() + "/secret";
    // Binary mode keeps "\r\n" as written. Each call replaces the file's old content, and the
    // temporary stream closes at the end of the statement, so the bytes are in the file before it
    // is read.
    auto write = [&](const std::string& content) { std::ofstream(path, std::ios::binary) << content; };
    struct fileCase {
        std::string content, expected;
    };
    // Every trailing "\r" and "\n" goes, but a line end inside the secret stays. The last case
    // puts maxSecretSize + 1 bytes in the file and is still accepted, since the final line end
    // does not count towards the limit.
    const fileCase good[] = {
        {"s3cret", "s3cret"},
        {"s3cret\n", "s3cret"},
        {"s3cret\r\n\n", "s3cret"},
        {"two words\nand a line\n", "two words\nand a line"},
        {std::string(maxSecretSize, 'k') + "\n", std::string(maxSecretSize, 'k')},
    };
    for (const fileCase& c : good) {
        write(c.content);
        EXPECT_EQ(readSecretFile(path), c.expected);
    }
    // A file of nothing but line ends counts as empty once they are removed. The size cases are
    // one byte over the limit and far beyond it.
    const std::pair<std::string, std::string> bad[] = {
        {"", "The secret file '" + path + "' is empty"},
        {"\n\r\n", "The secret file '" + path + "' is empty"},
        {std::string(maxSecretSize + 1, 'k'), "The secret file '" + path + "' holds more than 4096 bytes"},
        {std::string(100000, 'k'), "The secret file '" + path + "' holds more than 4096 bytes"},
    };
    for (const auto& [content, expected] : bad) {
        write(content);
        try {
            readSecretFile(path);
            // Reached only if nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted " << content.size() << " bytes";
        } catch (const std::string& text) {
            EXPECT_EQ(text, expected);
        }
    }
    // A missing file and a directory must give the same text. On Linux a directory can be opened
    // for reading and fails only at the read itself, so checking the open alone would not catch
    // it.
    for (const std::string& unreadable : {dir.path() + "/none", dir.path()}) {
        try {
            readSecretFile(unreadable);
            ADD_FAILURE() << "read " << unreadable;
        } catch (const std::string& text) {
            EXPECT_EQ(text, "Cannot read the secret file '" + unreadable + "'");
        }
    }
}

}  // namespace
}  // namespace vindar
