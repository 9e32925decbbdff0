// Port type tests: a real host thread, a channel over a socket pair, and builders for wire bytes and
// Zelmar arrays.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/embedding.h"
#include "porttypes/assertion_failure.h"
#include "porttypes/port_type.h"
#include "transport/channel.h"
#include "zelmar.h"

namespace vindar::test {

// The disposal list as the port types see it; the fixture drains it on the host thread.
inline std::mutex disposalLock;
inline std::vector<zxArray*> disposalList;

}  // namespace vindar::test

namespace vindar {
void addToArrayDisposalList(zxArray* array) {
    std::lock_guard<std::mutex> hold(test::disposalLock);
    test::disposalList.push_back(array);
}
}  // namespace vindar

namespace vindar::test {

// A channel over one end of a socket pair: enough transport for the port types, which only ever
// use the channel's typed reads, readBytes and gathered writes.
class pairChannelC : public channelC {
public:
    explicit pairChannelC(int fd) : channelC(static_cast<std::uintptr_t>(fd), 2048) {}

    void readBytes(void* destination, std::uint32_t count) override {
        auto* at = static_cast<char*>(destination);
        while (count > 0) {
            const ssize_t got = ::recv(static_cast<int>(handle), at, count, 0);
            if (got == 0)
                throw std::string("Connection closed by the peer");
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw std::string("Receive failed");
            }
            at += got;
            count -= static_cast<std::uint32_t>(got);
        }
    }

    void flush() override {
        fixPieceAddresses();
        for (const writePiece& piece : pieces) {
            std::size_t sent = 0;
            while (sent < piece.len) {
                const ssize_t n = ::send(static_cast<int>(handle), piece.buf + sent,
                                         piece.len - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    resetWrite();
                    throw std::string("Send failed");
                }
                sent += static_cast<std::size_t>(n);
            }
        }
        resetWrite();
    }
};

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

// A host on its own thread and a connected socket pair: the port reads its definition and values
// from `server`, which the test feeds through `simulator`.
class portFixture : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        serverFd = fds[0];
        simulatorFd = fds[1];
        server = std::make_unique<pairChannelC>(serverFd);
    }

    void TearDown() override {
        ports.clear();
        drainDisposals();
        server.reset();
        ::close(serverFd);
        if (simulatorFd >= 0)
            ::close(simulatorFd);
    }

    // Sends bytes as the simulator would.
    void send(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(simulatorFd, bytes.data() + sent, bytes.size() - sent,
                                     MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
    }

    // Receives exactly n bytes as the simulator would, failing after a bounded wait.
    std::vector<std::uint8_t> receive(std::size_t n) {
        std::vector<std::uint8_t> got;
        while (got.size() < n) {
            pollfd p{simulatorFd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                ADD_FAILURE() << "timed out after " << got.size() << " of " << n << " bytes";
                break;
            }
            std::uint8_t buffer[4096];
            const ssize_t r = ::recv(simulatorFd, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (r <= 0) {
                ADD_FAILURE() << "connection ended after " << got.size() << " of " << n << " bytes";
                break;
            }
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }

    // True when nothing waits to be read on the server end: a read consumed exactly its bytes.
    bool serverDrained() {
        pollfd p{serverFd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    // A port of the code, its definition sent and read; answers the port, keeps it for TearDown.
    portTypeC& define(std::int32_t code, const wireC& definition, bool timeAsInt64 = false,
                      std::int32_t expectedId = 7) {
        ports.push_back(makePortType(code, *server, timeAsInt64));
        portTypeC& port = *ports.back();
        send(definition.bytes);
        EXPECT_EQ(port.readDefinition(), expectedId);
        EXPECT_TRUE(serverDrained()) << "the definition left bytes unread";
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
    // unchanged flag and values of a failure.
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

    void drainDisposals() {
        std::vector<zxArray*> arrays;
        {
            std::lock_guard<std::mutex> hold(disposalLock);
            arrays.swap(disposalList);
        }
        if (arrays.empty() || !host.running())
            return;
        host.runOnHost([&] {
            for (zxArray* a : arrays)
                zxDestroyArray(a);
        });
    }

    zelmar::hostC host;
    int serverFd = -1;
    int simulatorFd = -1;
    std::unique_ptr<pairChannelC> server;
    std::vector<std::unique_ptr<portTypeC>> ports;
};

}  // namespace vindar::test
