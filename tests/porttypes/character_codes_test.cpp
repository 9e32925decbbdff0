// The bulk character conversions held against their element-by-element forms: every byte and every
// class of 16-bit code, at every place in blocks around the vector width, with odd tails.
#include "porttypes/character_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "porttypes/port_type.h"

namespace vindar::test {
namespace {

// Lengths below, at and past blocks of 16 and of 32, with tails for the narrower forms and for the
// elements left after them (49 is 32, 16 and 1), and long enough for a tail after many.
const std::size_t lengths[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, 257};

// A table of few literals (all of them below 16) shares its one entry beyond, as std_logic's does;
// one with a literal at 200 does not, and must still come out the same.
hostCharTableT fewLiterals() {
    hostCharTableT chars{};
    chars.fill(unknownHostChar);
    chars[0] = 'a';
    chars[3] = 0x00E9;
    chars[15] = '?';
    return chars;
}

hostCharTableT literalAt200() {
    hostCharTableT chars = fewLiterals();
    chars[200] = 'z';
    return chars;
}

TEST(CharacterCodes, WideningAgreesWithTheTableForEveryByteAtEveryPlace) {
    const widenTableC tables[] = {stdLogicHostChars, makeWidenTable(fewLiterals()), makeWidenTable(literalAt200())};
    EXPECT_TRUE(tables[0].small);
    EXPECT_TRUE(tables[1].small);
    EXPECT_FALSE(tables[2].small);
    for (const widenTableC& table : tables) {
        for (std::size_t n : lengths) {
            // Each byte value walks through every position of the block, one offset past the start
            // as well, so that no load is aligned.
            for (unsigned first = 0; first < 256; first += n > 0 ? 1 : 256) {
                std::vector<std::uint8_t> bytes(n + 1);
                for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + 37 * i);
                std::vector<zxChar> fast(n + 1, 0x1234), each(n + 1, 0x1234);
                widenThroughTable(bytes.data() + 1, fast.data(), n, table);
                widenThroughTableEach(bytes.data() + 1, each.data(), n, table.chars);
                ASSERT_EQ(fast, each) << "n " << n << ", first byte " << first;
                // Nothing is written past the end.
                ASSERT_EQ(fast[n], 0x1234);
            }
        }
    }
}

TEST(CharacterCodes, StdLogicCodesAgreeWithTheTableForEveryCodeClassAtEveryPlace) {
    // Every 8-bit code, and codes above 255 whose low byte is a std_logic character (they narrow to
    // '?', which has none) or that are negative as signed 16-bit numbers.
    std::vector<zxChar> codes;
    for (unsigned c = 0; c < 256; ++c) codes.push_back(static_cast<zxChar>(c));
    for (zxChar c : {0x0130, 0x0155, 0x0178, 0x012D, 0x7F31, 0x8000, 0xFF30, 0xFFFD, 0xFFFF}) codes.push_back(c);
    const std::string valid = "UuXx01ZzWwLlHh-";
    for (std::size_t n : lengths) {
        if (n == 0) continue;
        // A clean block of valid characters converts whole, through both forms alike.
        std::vector<zxChar> text(n + 1);
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(valid[i % valid.size()]);
        std::vector<std::uint8_t> fast(n + 1, 0xAA), each(n + 1, 0xAA);
        ASSERT_TRUE(stdLogicCodesOf(text.data() + 1, fast.data(), n));
        ASSERT_TRUE(stdLogicCodesOfEach(text.data() + 1, each.data(), n));
        ASSERT_EQ(fast, each) << "n " << n;
        ASSERT_EQ(fast[n], 0xAA);
        // One code of each class at each place: both forms accept or refuse it alike, and where
        // they accept, store the same.
        for (zxChar code : codes) {
            for (std::size_t at = 0; at < n; ++at) {
                std::vector<zxChar> probe(text.begin() + 1, text.end());
                probe[at] = code;
                std::vector<std::uint8_t> a(n), b(n);
                const bool fastOk = stdLogicCodesOf(probe.data(), a.data(), n);
                const bool eachOk = stdLogicCodesOfEach(probe.data(), b.data(), n);
                ASSERT_EQ(fastOk, eachOk) << "code " << code << " at " << at << " of " << n;
                ASSERT_EQ(eachOk, stdLogicCode[code > 255 ? '?' : code] >= 0);
                if (eachOk) {
                    ASSERT_EQ(a, b) << "code " << code << " at " << at << " of " << n;
                }
            }
        }
    }
}

// A long port's codes take another way out of the conversion (past the cache), which the lengths
// above do not reach: it must store the same from any alignment of the buffer, end to end, and
// refuse a bad character anywhere in it.
TEST(CharacterCodes, LongPortsConvertTheSameFromEveryAlignment) {
    const std::string valid = "UX01ZWLH-uxzwlh";
    for (std::size_t n : {std::size_t{16384}, std::size_t{16384 + 33}, std::size_t{65536 + 7}}) {
        std::vector<zxChar> text(n);
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<unsigned char>(valid[(i * 7 + i / 5) % valid.size()]);
        std::vector<std::uint8_t> each(n);
        ASSERT_TRUE(stdLogicCodesOfEach(text.data(), each.data(), n));
        for (std::size_t offset : {0, 1, 8, 16}) {
            SCOPED_TRACE("n " + std::to_string(n) + ", buffer offset " + std::to_string(offset));
            std::vector<std::uint8_t> buffer(offset + n + 1, 0xAA);
            ASSERT_TRUE(stdLogicCodesOf(text.data(), buffer.data() + offset, n));
            EXPECT_TRUE(std::equal(each.begin(), each.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset)));
            EXPECT_EQ(buffer[offset + n], 0xAA) << "nothing is written past the end";
            for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
                std::vector<zxChar> probe = text;
                probe[at] = 'q';
                EXPECT_FALSE(stdLogicCodesOf(probe.data(), buffer.data() + offset, n)) << "'q' at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace vindar::test
