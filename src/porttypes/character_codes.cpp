// Bulk conversions between one-byte wire values and the host's 16-bit character codes.
//
// A wide port (tens of thousands of std_logic bits) is converted twice per call, into the host
// array and back, so these loops decide the cost of a value. x86-64 always has SSE2; the byte
// shuffle that makes a 16-entry table lookup one instruction (SSSE3), and its 32-byte form (AVX2),
// are checked for once at run time, and a processor without them, or any other architecture, takes
// the element loops. Each form leaves what is shorter than its width to the next narrower one.
#include "porttypes/character_codes.h"

#include "porttypes/port_type.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VINDAR_X86_VECTORS 1
#endif

namespace vindar {

namespace {

constexpr std::uint8_t stdLogicCount = 9;

// Both cases of the letters are accepted, as users type them either way.
constexpr characterTableT makeStdLogicCode() {
    characterTableT table{};
    for (auto& entry : table)
        entry = -1;
    for (std::uint8_t code = 0; code < stdLogicCount; ++code) {
        const char c = stdLogicChars[code];
        table[static_cast<std::uint8_t>(c)] = static_cast<std::int16_t>(code);
        if (c >= 'A' && c <= 'Z')
            table[static_cast<std::uint8_t>(c - 'A' + 'a')] = static_cast<std::int16_t>(code);
    }
    return table;
}

// A byte beyond the nine never comes from a simulator; it shows as a character that no conversion
// back accepts, so it cannot pass unnoticed into a driven value.
constexpr hostCharTableT makeStdLogicHostChars() {
    hostCharTableT table{};
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = b < stdLogicCount ? static_cast<zxChar>(stdLogicChars[b]) : unknownHostChar;
    return table;
}


#ifdef VINDAR_X86_VECTORS

// What the processor offers, asked once when the module is loaded. A function-local static would be
// asked again through its guard at every conversion, twice per port and call. Nothing converts
// characters before the module's static objects are made; a conversion that did would find both
// false and take the element loops, which give the same result.
struct vectorUnitsC {
    bool ssse3;
    bool avx2;
};

vectorUnitsC askProcessor() {
    __builtin_cpu_init();
    return {__builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("avx2") != 0};
}

const vectorUnitsC vectorUnits = askProcessor();

inline bool haveSsse3() { return vectorUnits.ssse3; }
inline bool haveAvx2() { return vectorUnits.avx2; }

// Low and high bytes of the first 16 entries are two shuffles; a byte of 16 or more takes the
// one entry that all of them share. The shuffle tables hold each entry's bytes XOR that shared
// entry's, and a saturating add of 0x70 keeps the low nibble of a byte below 16 and sets the top
// bit of any other, which makes the shuffle answer 0: XOR with the shared entry then gives either.
__attribute__((target("ssse3"))) std::size_t widenSmallTable16(const std::uint8_t* from, zxChar* to,
                                                                std::size_t n, const widenTableC& table) {
    const __m128i lowTable = _mm_load_si128(reinterpret_cast<const __m128i*>(table.low));
    const __m128i highTable = _mm_load_si128(reinterpret_cast<const __m128i*>(table.high));
    const __m128i beyondLow = _mm_set1_epi8(static_cast<char>(table.chars[16] & 0xFF));
    const __m128i beyondHigh = _mm_set1_epi8(static_cast<char>(table.chars[16] >> 8));
    const __m128i beyond15 = _mm_set1_epi8(0x70);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i index = _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), beyond15);
        const __m128i lo = _mm_xor_si128(_mm_shuffle_epi8(lowTable, index), beyondLow);
        const __m128i hi = _mm_xor_si128(_mm_shuffle_epi8(highTable, index), beyondHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(lo, hi));
    }
    return i;
}

// Codes above 255 saturate to 255 in the narrowing, which std_logic has no value for, as for the
// '?' that the host would narrow them to. Lower case folds to upper (only 0x60 to 0x7F fold, and
// every character the type has there is a letter); then each low nibble names the one character
// that may stand there and its code. H and X share the nibble 8: the table holds H, and X is
// compared for on its own; its code 1 is H's 7 with the bits of 6 flipped.
__attribute__((target("ssse3"))) bool stdLogicCodes16(const zxChar* from, std::uint8_t* to, std::size_t n,
                                                       std::size_t& done) {
    // Characters by low nibble; an unused nibble holds '-' (nibble D), which can never match there.
    const __m128i charOf = _mm_setr_epi8('0', '1', '-', '-', '-', 'U', '-', 'W', 'H', '-', 'Z', '-', 'L', '-', '-', '-');
    const __m128i codeOf = _mm_setr_epi8(2, 3, 0, 0, 0, 0, 0, 5, 7, 0, 4, 0, 6, 8, 0, 0);
    const __m128i xChar = _mm_set1_epi8('X');
    const __m128i hToX = _mm_set1_epi8(7 ^ 1);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lowerMask = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i lowerRow = _mm_set1_epi8(0x60);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
        __m128i c = _mm_packus_epi16(a, b);
        const __m128i lower = _mm_cmpeq_epi8(_mm_and_si128(c, lowerMask), lowerRow);
        c = _mm_sub_epi8(c, _mm_and_si128(lower, caseBit));
        const __m128i low = _mm_and_si128(c, nibble);
        const __m128i isX = _mm_cmpeq_epi8(c, xChar);
        const __m128i valid = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_shuffle_epi8(charOf, low)), isX);
        if (_mm_movemask_epi8(valid) != 0xFFFF) {
            done = i;
            return false;
        }
        const __m128i code = _mm_xor_si128(_mm_shuffle_epi8(codeOf, low), _mm_and_si128(isX, hToX));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), code);
    }
    done = i;
    return true;
}


// The same two loops 32 elements at a time. The byte shuffles and the packing work within each
// 128-bit half, so the tables are repeated in both halves and the packed or widened halves are put
// back in element order with one cross-half permutation.
__attribute__((target("avx2"))) std::size_t widenSmallTable32(const std::uint8_t* from, zxChar* to,
                                                               std::size_t n, const widenTableC& table) {
    const __m256i lowTable = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table.low)));
    const __m256i highTable = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table.high)));
    const __m256i beyondLow = _mm256_set1_epi8(static_cast<char>(table.chars[16] & 0xFF));
    const __m256i beyondHigh = _mm256_set1_epi8(static_cast<char>(table.chars[16] >> 8));
    const __m256i beyond15 = _mm256_set1_epi8(0x70);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // Quarters 0, 2, 1, 3: each half then widens into 16 consecutive elements.
        const __m256i index = _mm256_adds_epu8(
            _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)), 0xD8), beyond15);
        const __m256i lo = _mm256_xor_si256(_mm256_shuffle_epi8(lowTable, index), beyondLow);
        const __m256i hi = _mm256_xor_si256(_mm256_shuffle_epi8(highTable, index), beyondHigh);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_unpacklo_epi8(lo, hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 16), _mm256_unpackhi_epi8(lo, hi));
    }
    return i;
}

// The codes of a long port go out past this thread's cache. The connection thread reads them next
// to send them, and writes the next call's values into the same buffer; with plain stores each
// line of it then moves between the two processors' caches twice a call. Calls of 4+4 ports of
// 16384 and 65536 values took a tenth to a quarter less time, over either transport; at a few
// thousand values the difference was lost in the noise of this machine.
constexpr std::size_t streamedCodes = 16384;

__attribute__((target("avx2"))) bool stdLogicCodes32(const zxChar* from, std::uint8_t* to, std::size_t n,
                                                      std::size_t& done) {
    const __m256i charOf = _mm256_setr_epi8('0', '1', '-', '-', '-', 'U', '-', 'W', 'H', '-', 'Z', '-', 'L', '-', '-', '-',
                                            '0', '1', '-', '-', '-', 'U', '-', 'W', 'H', '-', 'Z', '-', 'L', '-', '-', '-');
    const __m256i codeOf = _mm256_setr_epi8(2, 3, 0, 0, 0, 0, 0, 5, 7, 0, 4, 0, 6, 8, 0, 0,
                                            2, 3, 0, 0, 0, 0, 0, 5, 7, 0, 4, 0, 6, 8, 0, 0);
    const __m256i xChar = _mm256_set1_epi8('X');
    const __m256i hToX = _mm256_set1_epi8(7 ^ 1);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lowerMask = _mm256_set1_epi8(static_cast<char>(0xE0));
    const __m256i lowerRow = _mm256_set1_epi8(0x60);
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    // i steps by 32, so the buffer's alignment at the start is its alignment at every store.
    const bool stream = n >= streamedCodes && (reinterpret_cast<std::uintptr_t>(to) & 15) == 0;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 16));
        // The pack interleaves the halves of a and b; quarters 0, 2, 1, 3 restore element order.
        __m256i c = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        const __m256i lower = _mm256_cmpeq_epi8(_mm256_and_si256(c, lowerMask), lowerRow);
        c = _mm256_sub_epi8(c, _mm256_and_si256(lower, caseBit));
        const __m256i low = _mm256_and_si256(c, nibble);
        const __m256i isX = _mm256_cmpeq_epi8(c, xChar);
        const __m256i valid = _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_shuffle_epi8(charOf, low)), isX);
        if (_mm256_movemask_epi8(valid) != -1) {
            if (stream) _mm_sfence();
            done = i;
            return false;
        }
        const __m256i code = _mm256_xor_si256(_mm256_shuffle_epi8(codeOf, low), _mm256_and_si256(isX, hToX));
        if (stream) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm256_castsi256_si128(code));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), _mm256_extracti128_si256(code, 1));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), code);
        }
    }
    // Streamed stores are not ordered with the others: all of them are out before the job hands
    // the values back.
    if (stream) _mm_sfence();
    done = i;
    return true;
}

#endif

}  // namespace

const characterTableT stdLogicCode = makeStdLogicCode();
widenTableC makeWidenTable(const hostCharTableT& chars) {
    widenTableC table{chars, true, {}, {}};
    for (std::size_t b = 17; b < chars.size(); ++b)
        table.small = table.small && chars[b] == chars[16];
    for (int b = 0; b < 16; ++b) {
        const zxChar relative = static_cast<zxChar>(chars[b] ^ chars[16]);
        table.low[b] = static_cast<std::uint8_t>(relative & 0xFF);
        table.high[b] = static_cast<std::uint8_t>(relative >> 8);
    }
    return table;
}

const widenTableC stdLogicHostChars = makeWidenTable(makeStdLogicHostChars());

void widenThroughTableEach(const std::uint8_t* from, zxChar* to, std::size_t n, const hostCharTableT& table) {
    for (std::size_t i = 0; i < n; ++i)
        to[i] = table[from[i]];
}

void widenThroughTable(const std::uint8_t* from, zxChar* to, std::size_t n, const widenTableC& table) {
    std::size_t done = 0;
#ifdef VINDAR_X86_VECTORS
    // A port of a multiple of 32 values is done after the first form: nothing else to ask.
    if (n >= 32 && table.small && haveAvx2()) {
        done = widenSmallTable32(from, to, n, table);
        if (done == n) return;
    }
    if (n - done >= 16 && table.small && haveSsse3())
        done += widenSmallTable16(from + done, to + done, n - done, table);
#endif
    widenThroughTableEach(from + done, to + done, n - done, table.chars);
}

bool stdLogicCodesOfEach(const zxChar* from, std::uint8_t* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const zxChar c = from[i];
        const std::int16_t code = stdLogicCode[c > 255 ? static_cast<std::uint8_t>('?') : c];
        if (code < 0)
            return false;
        to[i] = static_cast<std::uint8_t>(code);
    }
    return true;
}

bool stdLogicCodesOf(const zxChar* from, std::uint8_t* to, std::size_t n) {
    std::size_t done = 0;
#ifdef VINDAR_X86_VECTORS
    if (n >= 32 && haveAvx2()) {
        if (!stdLogicCodes32(from, to, n, done)) return false;
        if (done == n) return true;
    }
    std::size_t more = 0;
    if (n - done >= 16 && haveSsse3() && !stdLogicCodes16(from + done, to + done, n - done, more))
        return false;
    done += more;
#endif
    return stdLogicCodesOfEach(from + done, to + done, n - done);
}

}  // namespace vindar
