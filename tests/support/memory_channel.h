// memoryChannelC: a channel over byte vectors, for tests that must see exactly what dispatch read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transport/channel.h"

namespace vindar::test {

// Reads come from a fixed input; a read past its end fails like a closed connection, so a test can
// tell how far dispatch read. Flushed bytes collect in sent, in order.
class memoryChannelC : public channelC {
public:
    explicit memoryChannelC(std::vector<std::uint8_t> bytes = {}) : channelC(0, 16), input(std::move(bytes)) {}

    void feed(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

    void readBytes(void* destination, std::uint32_t count) override {
        if (input.size() - position < count) throw std::string("memory channel: end of input");
        if (count > 0) std::memcpy(destination, input.data() + position, count);
        position += count;
    }

    void flush() override {
        fixPieceAddresses();
        for (const writePiece& piece : pendingPieces()) sent.insert(sent.end(), piece.buf, piece.buf + piece.len);
        ++flushes;
        resetWrite();
    }

    std::size_t consumed() const { return position; }
    std::size_t remaining() const { return input.size() - position; }

    std::vector<std::uint8_t> sent;
    int flushes = 0;

private:
    std::vector<std::uint8_t> input;
    std::size_t position = 0;
};

// Little-endian message bytes, built the way a simulator sends them.
class bytesC {
public:
    bytesC& u8(std::uint8_t v) { return raw(&v, 1); }
    bytesC& i8(std::int8_t v) { return raw(&v, 1); }
    bytesC& u16(std::uint16_t v) { return raw(&v, 2); }
    bytesC& i32(std::int32_t v) { return raw(&v, 4); }
    bytesC& u32(std::uint32_t v) { return raw(&v, 4); }
    bytesC& text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        return raw(s.data(), s.size());
    }
    bytesC& ids(const std::vector<std::int32_t>& list) {
        u16(static_cast<std::uint16_t>(list.size()));
        for (std::int32_t id : list) i32(id);
        return *this;
    }
    // registerFunction after its code byte.
    bytesC& function(std::int32_t id, const std::string& name, std::int8_t precision,
                     const std::vector<std::int32_t>& out, const std::vector<std::int32_t>& in) {
        return i32(id).text(name).i8(precision).ids(out).ids(in);
    }
    // A plain std_logic definition after its code byte; dims in wire order.
    bytesC& stdLogic(std::int32_t id, const std::string& path, const std::vector<std::int32_t>& dims = {}) {
        return i32(id).text(path).ids(dims);
    }
    bytesC& raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    operator std::vector<std::uint8_t>() const { return data; }
    const std::vector<std::uint8_t>& bytes() const { return data; }

private:
    std::vector<std::uint8_t> data;
};

}  // namespace vindar::test
