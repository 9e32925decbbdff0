// wireBytesC: a simulator's messages built byte by byte, for peers that misbehave on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vindar::test {

// Little-endian fields appended in order, exactly as they go on the wire; nothing is checked, so a
// test can announce what it never sends.
class wireBytesC {
public:
    wireBytesC& u8(std::uint8_t v) { return raw(&v, 1); }
    wireBytesC& i8(std::int8_t v) { return raw(&v, 1); }
    wireBytesC& u16(std::uint16_t v) { return raw(&v, 2); }
    wireBytesC& i32(std::int32_t v) { return raw(&v, 4); }
    wireBytesC& u32(std::uint32_t v) { return raw(&v, 4); }
    wireBytesC& i64(std::int64_t v) { return raw(&v, 8); }
    wireBytesC& f64(double v) { return raw(&v, 8); }
    // A text as a simulator sends it: 32-bit length, then the bytes.
    wireBytesC& text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        return raw(s.data(), s.size());
    }
    wireBytesC& dims(std::initializer_list<std::int32_t> ds) {
        u16(static_cast<std::uint16_t>(ds.size()));
        for (std::int32_t d : ds) i32(d);
        return *this;
    }
    // The time of a call request: the high word first.
    wireBytesC& time(std::int64_t t) {
        i32(static_cast<std::int32_t>(t >> 32));
        return u32(static_cast<std::uint32_t>(t & 0xFFFFFFFF));
    }
    wireBytesC& append(const wireBytesC& more) {
        bytes.insert(bytes.end(), more.bytes.begin(), more.bytes.end());
        return *this;
    }
    wireBytesC& raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return *this;
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace vindar::test
