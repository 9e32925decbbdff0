// portTypeC: the steps all port types share, the factory, and the bounds on what a peer announces.
#include "support/port_fixture.h"
#include "transport/failure.h"

#include <thread>

namespace vindar::test {
namespace {

class PortType : public portFixture {};

// A plain definition (std_logic and real) of the given name and dimensions.
wireC plain(const std::string& path, const std::vector<std::int32_t>& dims) {
    return wireC().i32(7).text(path).dims(dims);
}

// A minimal valid definition of each port type, with one element.
struct typeCase {
    std::int32_t code;
    const char* type;
    std::uint32_t width;
    wireC definition;
};

std::vector<typeCase> allTypes() {
    return {
        {registerEnum8, "enum", 1, wireC().i32(7).text("e8").u8(0).u8(1).u8(0).text("a").text("b").dims({})},
        {registerEnum32, "enum", 4, wireC().i32(7).text("e32").i32(0).i32(1).i32(0).text("a").text("b").dims({})},
        {registerReal, "real", 8, plain("r", {})},
        {registerInteger, "integer", 4, wireC().i32(7).text("i").i32(0).i32(9).dims({})},
        {registerTime, "time", 8, wireC().i32(7).i8(-9).text("t").dims({})},
        {registerStdLogic, "std_logic", 1, plain("s", {})},
        {registerCharLiteral, "cliteral", 1, wireC().i32(7).text("c").u8(0).u8(1).u8(0).u8('a').u8('b').dims({})},
    };
}

TEST_F(PortType, FactoryMakesEachTypeWithItsKindWidthAndDescription) {
    for (const typeCase& c : allTypes()) {
        SCOPED_TRACE(c.type);
        portTypeC& port = define(c.code, c.definition);
        EXPECT_EQ(port.kind(), c.code);
        EXPECT_EQ(port.valueWidth(), c.width);
        EXPECT_EQ(port.count(), 1u);
        onHost([&] {
            zxArray* d = port.describe();
            EXPECT_EQ(fieldNames(d).front(), "type");
            EXPECT_EQ(fieldNames(d).back(), "size");
            EXPECT_EQ(fieldText(d, "type"), c.type);
            EXPECT_EQ(zxGetNumberOfElements(zxGetField(d, 0, "size")), 0u);
            EXPECT_EQ(dimsOf(zxGetField(d, 0, "size")), (std::vector<zwSize>{1, 0}));
            zxDestroyArray(d);
        });
    }
    for (std::int32_t code : {0, 1, 9, 14, 15, 19, 25, -17})
        EXPECT_EQ(makePortType(code, *server, false), nullptr) << code;
}

TEST_F(PortType, ToHostWithoutValuesThrowsTheAssertionFailure) {
    for (const typeCase& c : allTypes()) {
        SCOPED_TRACE(c.type);
        portTypeC& port = define(c.code, c.definition);
        bool thrown = false;
        const zelmar::resultC result = host.runOnHost([&] {
            try {
                port.toHost();
            } catch (const dbg::assertionFailureC& failure) {
                thrown = failure.text().empty();
            }
        });
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(thrown);
        EXPECT_EQ(port.currentHostArray(), nullptr);
    }
}

TEST_F(PortType, LeafNameIsTheTextAfterTheLastSlash) {
    const std::pair<std::string, std::string> names[] = {
        {"/top/dut/clk", "clk"}, {"clk", "clk"}, {"/top/dut/", ""}, {"", ""}, {"a/b\xC8", "b\xC8"}};
    for (const auto& [path, leaf] : names) {
        portTypeC& port = define(registerStdLogic, plain(path, {}));
        EXPECT_EQ(port.fullName(), path);
        EXPECT_EQ(port.name(), leaf);
    }
}

TEST_F(PortType, DimensionsAreKeptInHostOrderAndMultiplied) {
    const struct {
        std::vector<std::int32_t> wire, kept;
        std::uint32_t count;
    } cases[] = {
        {{}, {}, 1}, {{5}, {5}, 5}, {{2, 8}, {8, 2}, 16}, {{2, 3, 4}, {4, 3, 2}, 24},
        {{3, 0}, {0, 3}, 0}, {{0, 2147483647, 2147483647}, {2147483647, 2147483647, 0}, 0},
    };
    for (const auto& c : cases) {
        portTypeC& port = define(registerReal, plain("r", c.wire));
        EXPECT_EQ(port.dims(), c.kept);
        EXPECT_EQ(port.count(), c.count);
    }
}

// Counts, lengths and dimensions come from the peer: a definition that announces more than a port
// can have ends the connection with a clear text before anything is allocated for it.
TEST_F(PortType, DefinitionsBeyondTheBoundsFailWithATextBeforeAllocating) {
    const struct {
        const char* what;
        std::int32_t code;
        wireC definition;
        std::string failure;
    } cases[] = {
        {"a path name of 4 GB", registerStdLogic, wireC().i32(7).u32(0xFFFFFFFFu),
         "Port definition error: a path name of 4294967295 bytes is longer than the 1048576 bytes allowed"},
        {"a negative dimension", registerStdLogic, plain("/top/v", {4, -1}),
         "Port definition error: /top/v has the negative dimension -1"},
        {"a product beyond 32 bits", registerStdLogic, plain("/top/m", {65536, 65536}),
         "Port definition error: /top/m needs more than the 1073741824 bytes of values that a port may have"},
        {"a product that would wrap 64 bits", registerReal,
         plain("/top/m", {2147483647, 2147483647, 2147483647}),
         "Port definition error: /top/m needs more than the 1073741824 bytes of values that a port may have"},
        {"values just over the limit", registerReal, plain("/top/m", {134217729}),
         "Port definition error: /top/m needs more than the 1073741824 bytes of values that a port may have"},
        {"a label of 4 GB", registerEnum32, wireC().i32(7).text("/top/e").i32(0).i32(0).i32(0).u32(0xFFFFFFFFu),
         "Port definition error: a label of 4294967295 bytes is longer than the 1048576 bytes allowed"},
        {"four billion labels", registerEnum32,
         wireC().i32(7).text("/top/e").i32(-2147483647 - 1).i32(2147483647).i32(0),
         "Enum definition error: /top/e announces 4294967296 labels, more than the 65536 a type may have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ports.push_back(makePortType(c.code, *server, false));
        send(c.definition.bytes);
        std::string failure;
        bool fault = false;
        try {
            ports.back()->readDefinition();
        } catch (const failure::protocolFaultC& text) {
            failure = text;
            fault = true;
        } catch (const std::string& text) {
            failure = text;
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_TRUE(fault) << "raised as a plain text, not as a fault of the peer's bytes";
        EXPECT_TRUE(consumedExactly());
    }
    // Exactly at the limit is still a port.
    EXPECT_EQ(define(registerReal, plain("/top/m", {134217728})).count(), 134217728u);
}

// A peer that announces a long name or a large first value block and then stops sending costs the
// server no more memory than the bytes it sent; the channel's failure passes through.
TEST_F(PortType, APeerThatStopsMidMessageEndsTheReadWithTheChannelFailure) {
    portTypeC& big = define(registerReal, plain("/top/mem", {1 << 24}));  // 128 MB of values
    send(std::vector<std::uint8_t>(1000, 1));
    sockets.shutdownSend(sockets.right());
    std::string failure;
    try {
        big.readValues();
    } catch (const std::string& text) {
        failure = text;
    }
    EXPECT_EQ(failure, "Socket connection was closed by the other side");
    EXPECT_FALSE(big.hasValues());
}

TEST_F(PortType, ValuesTravelAsOneBlockInEitherDirection) {
    portTypeC& port = define(registerInteger, wireC().i32(7).text("i").i32(0).i32(9).dims({3}));
    const std::vector<std::uint8_t> block = bytesOf<std::int32_t>({1, -2, 70000});
    feed(port, block);
    EXPECT_TRUE(consumedExactly());
    EXPECT_EQ(port.rawValues(), block);

    onHost([&] { port.fromHost(numeric<std::int32_t>(zxINT32_CLASS, {5, 6, -7})); });
    ASSERT_TRUE(port.changed());
    port.writeValueMessage(9);
    EXPECT_FALSE(port.changed());
    // The values go by reference: one copied piece for code and id, then the port's own buffer.
    ASSERT_EQ(server->pendingPieces().size(), 2u);
    EXPECT_EQ(server->pendingPieces()[1].buf,
              reinterpret_cast<const char*>(port.rawValues().data()));
    server->flush();
    EXPECT_EQ(receive(17), wireC().u8(portValue).i32(9).append(bytesOf<std::int32_t>({5, 6, -7})).bytes);

    // Values of at most the bytes given are copied behind code and id: the message is one piece.
    onHost([&] { port.fromHost(numeric<std::int32_t>(zxINT32_CLASS, {8, 0, 1})); });
    port.writeValueMessage(-3, 12);
    EXPECT_FALSE(port.changed());
    ASSERT_EQ(server->pendingPieces().size(), 1u);
    server->flush();
    EXPECT_EQ(receive(17), wireC().u8(portValue).i32(-3).append(bytesOf<std::int32_t>({8, 0, 1})).bytes);
}

TEST_F(PortType, WritingBeforeAnyValuesSendsZeros) {
    portTypeC& port = define(registerTime, wireC().i32(7).i8(-9).text("t").dims({2}));
    port.writeValueMessage(7);
    server->flush();
    EXPECT_EQ(receive(5 + 16), wireC().u8(portValue).i32(7).append(std::vector<std::uint8_t>(16, 0)).bytes);
}

// A port may die on the connection thread; its host array then waits on the disposal list for
// Zelmar's thread instead of being destroyed where it is.
TEST_F(PortType, ADyingPortHandsItsHostArrayToTheDisposalList) {
    portTypeC& port = define(registerStdLogic, plain("s", {2}));
    feed(port, {2, 3});
    onHost([&] { port.toHost(); });
    const std::size_t live = host.persistentArrays();
    const std::size_t listed = arrayDisposalList().size();
    std::thread([&] { ports.clear(); }).join();
    EXPECT_EQ(arrayDisposalList().size(), listed + 1);
    EXPECT_EQ(host.persistentArrays(), live);
    drainDisposals();
    EXPECT_EQ(arrayDisposalList().size(), 0u);
    EXPECT_EQ(host.persistentArrays(), live - 1);
}

// The bytes of a host array's elements, for the types whose arrays hold the values themselves.
std::vector<std::uint8_t> elementBytes(const zxArray* a) {
    std::size_t size = 0;
    switch (zxGetClassID(a)) {
    case zxCHAR_CLASS: size = 2; break;
    case zxINT32_CLASS: size = 4; break;
    case zxDOUBLE_CLASS:
    case zxINT64_CLASS: size = 8; break;
    default: ADD_FAILURE() << "class " << zxGetClassID(a); return {};
    }
    const auto* p = static_cast<const std::uint8_t*>(zxGetData(a));
    return std::vector<std::uint8_t>(p, p + size * zxGetNumberOfElements(a));
}

// A port finds where its host array keeps its data once, when it makes the array. A function holds
// a shared copy of that array from the first call on and may even write into it; every later call
// must still show the simulator's newest values through that copy, as a port made only for them
// shows them. A port that wrote to a place it found once and lost would show the old values or the
// function's scribbles.
TEST_F(PortType, EveryLaterCallShowsTheNewValuesThroughTheCopyOfTheFirst) {
    struct refreshCase {
        const char* type;
        std::int32_t code;
        wireC definition;
        bool timeAsInt64;
        std::vector<std::uint8_t> first, second;
    };
    const wireC time = wireC().i32(7).i8(-9).text("t").dims({3});
    const std::vector<refreshCase> cases = {
        {"std_logic", registerStdLogic, plain("s", {3}), false, {2, 3, 8}, {3, 2, 0}},
        {"cliteral", registerCharLiteral, wireC().i32(7).text("c").u8(0).u8(1).u8(0).u8('a').u8('b').dims({3}), false,
         {0, 1, 0}, {1, 1, 0}},
        {"integer", registerInteger, wireC().i32(7).text("i").i32(0).i32(9).dims({3}), false,
         bytesOf<std::int32_t>({1, 2, 3}), bytesOf<std::int32_t>({7, 8, 9})},
        {"real", registerReal, plain("r", {3}), false, bytesOf<double>({0.5, 1.5, 2.5}), bytesOf<double>({-1, 4, 1e9})},
        {"time in seconds", registerTime, time, false, bytesOf<std::int64_t>({1, 2, 3}), bytesOf<std::int64_t>({5, 0, 9})},
        {"time as int64", registerTime, time, true, bytesOf<std::int64_t>({1, 2, 3}), bytesOf<std::int64_t>({5, 0, 9})},
    };
    for (const refreshCase& c : cases) {
        SCOPED_TRACE(c.type);
        portTypeC& port = define(c.code, c.definition, c.timeAsInt64);
        portTypeC& fresh = define(c.code, c.definition, c.timeAsInt64);
        feed(port, c.first);
        zxArray* copy = nullptr;
        onHost([&] {
            copy = zxCreateSharedDataCopy(port.toHost());
            zexMakeArrayPersistent(copy);
            const std::vector<std::uint8_t> shown = elementBytes(copy);
            std::memset(zxGetData(copy), 0xA5, shown.size());
        });
        feed(port, c.second);
        feed(fresh, c.second);
        onHost([&] {
            port.toHost();
            EXPECT_EQ(elementBytes(copy), elementBytes(fresh.toHost()));
            zxDestroyArray(copy);
        });
    }
}

TEST(PortTypeText, ArrayTextKeepsEveryCharacterAndNarrowsAsTheHostDoes) {
    zelmar::hostC host;
    const zelmar::resultC result = host.runOnHost([] {
        zxArray* a = zxCreateNumericMatrix(1, 4, zxCHAR_CLASS, zxREAL);
        auto* c = static_cast<zxChar*>(zxGetData(a));
        c[0] = 'a';
        c[1] = 0;
        c[2] = 0xE9;
        c[3] = 0x263A;
        EXPECT_EQ(arrayText(a), std::string("a\0\xE9?", 4));
        EXPECT_EQ(arrayText(zxCreateDoubleScalar(1)), "");
        EXPECT_EQ(arrayText(nullptr), "");
        char* narrowed = zxArrayToString(text("\xE9\xFF"));
        EXPECT_EQ(arrayText(text("\xE9\xFF")), narrowed);
        zxFree(narrowed);
    });
    EXPECT_TRUE(result.ok) << result.errorText;
    for (const char* quoted : {"'1'", "'''", "' '"})
        EXPECT_TRUE(isQuotedChar(quoted)) << quoted;
    for (const char* other : {"'1", "1'", "''", "'11'", "\"1\"", "1"})
        EXPECT_FALSE(isQuotedChar(other)) << other;
}

}  // namespace
}  // namespace vindar::test
