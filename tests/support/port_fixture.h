// Port type tests: a real host thread, a channel over a socket pair, and builders for wire bytes and
// Zelmar arrays.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/embedding.h"
#include "porttypes/assertion_failure.h"
#include "porttypes/port_type.h"
#include "porttypes/array_disposal_list.h"
#include "support/socket_pair.h"
#include "transport/socket_channel.h"
#include "zelmar.h"

namespace vindar::test {

// Bytes of a definition or a value block, little-endian as on the wire.
class wireC {
public:
    template <typename T>
    wireC& raw(T value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
        return *this;
    }
    wireC& u8(std::uint8_t v) { return raw(v); }
    wireC& i8(std::int8_t v) { return raw(v); }
    wireC& u16(std::uint16_t v) { return raw(v); }
    wireC& i32(std::int32_t v) { return raw(v); }
    wireC& u32(std::uint32_t v) { return raw(v); }
    wireC& i64(std::int64_t v) { return raw(v); }
    wireC& f64(double v) { return raw(v); }
    wireC& text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    wireC& dims(const std::vector<std::int32_t>& list) {
        u16(static_cast<std::uint16_t>(list.size()));
        for (std::int32_t d : list)
            i32(d);
        return *this;
    }
    wireC& append(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// The raw bytes of a list of values, as a port keeps them.
template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& list) {
    wireC w;
    for (const T& v : list)
        w.raw(v);
    return w.bytes;
}

// Zelmar arrays for the conversion tables; host thread only.
inline zxArray* text(const std::string& s) {
    zxArray* a = zxCreateNumericMatrix(1, s.size(), zxCHAR_CLASS, zxREAL);
    auto* c = static_cast<zxChar*>(zxGetData(a));
    for (std::size_t i = 0; i < s.size(); ++i)
        c[i] = static_cast<std::uint8_t>(s[i]);
    return a;
}
inline zxArray* cell(const std::vector<std::function<zxArray*()>>& items) {
    zxArray* a = zxCreateCellMatrix(1, items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        zxSetCell(a, i, items[i]());
    return a;
}
template <typename T>
zxArray* numeric(zxClassID type, const std::vector<T>& list) {
    zxArray* a = zxCreateNumericMatrix(1, list.size(), type, zxREAL);
    if (!list.empty())
        std::memcpy(zxGetData(a), list.data(), list.size() * sizeof(T));
    return a;
}
inline zxArray* doubles(const std::vector<double>& list) { return numeric(zxDOUBLE_CLASS, list); }
inline zxArray* complexDoubles(std::size_t n) {
    return zxCreateNumericMatrix(1, n, zxDOUBLE_CLASS, zxCOMPLEX);
}
inline zxArray* logicals(std::size_t n) { return zxCreateLogicalMatrix(1, n); }

// The text of a host character array, each 16-bit code as it is.
inline std::u16string codesOf(const zxArray* a) {
    const auto* c = static_cast<const zxChar*>(zxGetData(a));
    return std::u16string(c, c + zxGetNumberOfElements(a));
}
inline std::vector<zwSize> dimsOf(const zxArray* a) {
    const zwSize* d = zxGetDimensions(a);
    return std::vector<zwSize>(d, d + zxGetNumberOfDimensions(a));
}
inline std::string fieldText(const zxArray* s, const char* field) {
    return arrayText(zxGetField(s, 0, field));
}
inline std::vector<double> doublesOf(const zxArray* a) {
    const auto* d = static_cast<const double*>(zxGetData(a));
    return std::vector<double>(d, d + zxGetNumberOfElements(a));
}
inline std::vector<std::string> fieldNames(const zxArray* s) {
    std::vector<std::string> names;
    for (int i = 0; i < zxGetNumberOfFields(s); ++i)
        names.emplace_back(zxGetFieldNameByNumber(s, i));
    return names;
}

// One conversion back from Zelmar: the array a function returns, and either the bytes stored or the
// text raised.
struct conversionCase {
    const char* what;
    std::function<zxArray*()> make;
    std::vector<std::uint8_t> stored;
    std::string failure;  // empty when the conversion succeeds
};

// A host on its own thread and a loopback connection: the port reads its definition and values
// through the socket channel of the server end, which the test feeds from the simulator end.
class portFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<socketChannelC>(sockets.left());
        simulator = std::make_unique<socketChannelC>(sockets.right());
    }

    void TearDown() override {
        ports.clear();
        drainDisposals();
    }

    // Sends bytes as the simulator would.
    void send(const std::vector<std::uint8_t>& bytes) { sendAll(sockets.right(), bytes); }

    // Receives exactly n bytes as the simulator would, failing after a bounded wait.
    std::vector<std::uint8_t> receive(std::size_t n) {
        std::vector<std::uint8_t> got(n);
        if (!waitArrived(sockets.right(), static_cast<std::uint32_t>(n))) {
            ADD_FAILURE() << n << " bytes did not arrive";
            return {};
        }
        simulator->readBytes(got.data(), static_cast<std::uint32_t>(n));
        return got;
    }

    // True when the port's last read consumed exactly its bytes: the next byte the server end reads
    // is a marker sent after them.
    bool consumedExactly() {
        send({0xA5});
        return server->readUChar() == 0xA5;
    }

    // A port of the code, its definition sent and read; answers the port, keeps it for TearDown.
    portTypeC& define(std::int32_t code, const wireC& definition, bool timeAsInt64 = false,
                      std::int32_t expectedId = 7) {
        ports.push_back(makePortType(code, *server, timeAsInt64));
        portTypeC& port = *ports.back();
        send(definition.bytes);
        EXPECT_EQ(port.readDefinition(), expectedId);
        EXPECT_TRUE(consumedExactly()) << "the definition was not read to its last byte";
        return port;
    }

    // Feeds one value block through the channel.
    void feed(portTypeC& port, const std::vector<std::uint8_t>& bytes) {
        send(bytes);
        port.readValues();
    }

    // Runs body on the host thread; C++ failures inside are reported, never lost.
    void onHost(const std::function<void()>& body) {
        std::string failure;
        const zelmar::resultC result = host.runOnHost([&] {
            try {
                body();
            } catch (const std::string& text) {
                failure = "text thrown: " + text;
            } catch (const dbg::assertionFailureC&) {
                failure = "assertion failure thrown";
            }
        });
        ASSERT_TRUE(result.ok) << result.errorText;
        ASSERT_EQ(failure, "");
    }

    // Runs fromHost with the case's array and answers the text raised, or "" on success.
    std::string convertBack(portTypeC& port, const std::function<zxArray*()>& make) {
        std::string failure;
        const zelmar::resultC result = host.runOnHost([&] {
            try {
                port.fromHost(make());
            } catch (const std::string& text) {
                failure = text.empty() ? std::string("(empty text)") : text;
            }
        });
        EXPECT_TRUE(result.ok) << result.errorText;
        return failure;
    }

    // Each case against a port whose values were `before`: what is stored, or the text and
    // unchanged flag (and, where the case gives them, the values) of a failure.
    void checkTable(portTypeC& port, const std::vector<std::uint8_t>& before,
                    const std::vector<conversionCase>& cases) {
        for (const conversionCase& c : cases) {
            SCOPED_TRACE(c.what);
            feed(port, before);
            port.clearChanged();
            const std::string failure = convertBack(port, c.make);
            EXPECT_EQ(failure, c.failure);
            if (c.failure.empty()) {
                EXPECT_EQ(port.rawValues(), c.stored);
                EXPECT_TRUE(port.changed());
            } else {
                EXPECT_FALSE(port.changed());
                if (!c.stored.empty()) {
                    EXPECT_EQ(port.rawValues(), c.stored);
                }
            }
        }
    }

    // What the call job does first: destroys the arrays of dead ports in Zelmar's thread.
    void drainDisposals() {
        if (host.running())
            host.runOnHost([] { arrayDisposalList().drain(); });
    }

    zelmar::hostC host;
    socketPairC sockets;
    std::unique_ptr<socketChannelC> server;
    std::unique_ptr<socketChannelC> simulator;
    std::vector<std::unique_ptr<portTypeC>> ports;
};

}  // namespace vindar::test
