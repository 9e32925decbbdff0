// Message dispatch of clientC: codes, framing and the caches, on a channel that shows what was read.
#include "protocol/client.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "client/port_definition.h"
#include "support/memory_channel.h"
#include "transport/failure.h"
#include "transport/message_codes.h"

namespace vindar {
namespace {

using test::bytesC;
using test::memoryChannelC;

// Runs one dispatch and answers the text it raised, or "" when it returned; fault, when given, says
// whether the text was raised as a fault of the peer's bytes.
std::string dispatchText(clientC& client, std::uint32_t code, bool* fault = nullptr) {
    try {
        // A dispatch that returns leaves fault untouched, so a caller that asks for it presets the
        // flag. An exception of another type passes both handlers and fails the test that made the
        // call.
        client.dispatch(code);
    } catch (const failure::protocolFaultC& text) {
        if (fault != nullptr) *fault = true;
        return text;
    } catch (const std::string& text) {
        if (fault != nullptr) *fault = false;
        return text;
    }
    return "";
}

// Writes the definition through the simulator-side library and answers the raw message. The bytes
// begin with the registration code, so a test can feed them to a client that reads the code
// itself.
std::vector<std::uint8_t> definitionBytes(const tresso::portDefinitionC& definition) {
    memoryChannelC channel;
    definition.write(channel);
    channel.flush();
    return channel.sent;
}

TEST(ClientDispatch, CodesNoClientSendsEndTheConnectionHavingReadNothingMore) {
    // The bytes behind each code would pass for the start of a function message. With consumed()
    // still at 0, the refusal must rest on the code alone and not on a body that failed to parse.
    for (std::uint32_t code : {1u, 6u, 7u, 8u, 9u, 14u, 15u, 19u, 20u, 24u, 26u, 100u, 255u}) {
        SCOPED_TRACE(code);
        memoryChannelC channel(bytesC().i32(7).text("f").bytes());
        clientC client(channel, false);
        EXPECT_EQ(dispatchText(client, code), "Communications Fault (preamble)!");
        EXPECT_EQ(channel.consumed(), 0u);
        EXPECT_TRUE(channel.sent.empty());
        // The same text, raised as what it is: a fault of the peer's bytes.
        memoryChannelC again(bytesC().i32(7).text("f").bytes());
        // A second client on a fresh channel repeats the dispatch because dispatchText turns the
        // exception into plain text, which loses the type that EXPECT_THROW checks here.
        clientC typed(again, false);
        EXPECT_THROW(typed.dispatch(code), failure::protocolFaultC);
    }
}

TEST(ClientDispatch, ReadsTheCodeItselfWhenTheLoopHasNot) {
    // Code 0 is the shutdown request. The 2 behind it must stay unread, which is why one consumed
    // byte is expected out of two.
    memoryChannelC channel(bytesC().u8(0).u8(2).bytes());
    clientC client(channel, false);
    EXPECT_EQ(dispatchText(client, noCodeRead), "Remote Shutdown requested!");
    EXPECT_EQ(channel.consumed(), 1u);
    EXPECT_TRUE(channel.sent.empty());

    // 14 is among the codes refused above. Here it comes from the channel, so the code byte itself
    // counts as consumed but nothing after it does.
    memoryChannelC unused(bytesC().u8(14).u8(2).bytes());
    clientC other(unused, false);
    EXPECT_EQ(dispatchText(other, noCodeRead), "Communications Fault (preamble)!");
    EXPECT_EQ(unused.consumed(), 1u);
}

TEST(ClientDispatch, FunctionDefinitionIsReadWholeAndStored) {
    struct caseC {
        std::int8_t precision;
        double tscale;
    };
    // tscale is ten to the power of precision, so -9 gives 1e-9. The last two cases are the ends
    // of the signed byte: 127 must give 1e127 and -128 must give 1e-128, which a precision read as
    // unsigned would miss.
    for (caseC c : {caseC{-9, 1e-9}, caseC{0, 1.0}, caseC{-15, 1e-15}, caseC{127, 1e127}, caseC{-128, 1e-128}}) {
        SCOPED_TRACE(int(c.precision));
        memoryChannelC channel(bytesC().function(11, "stim", c.precision, {5, -1}, {}).bytes());
        clientC client(channel, true);
        // The code is passed in as already read, so the channel starts directly with the body. No
        // bytes may remain after it, or the next message would be read out of step.
        EXPECT_EQ(dispatchText(client, registerFunction), "");
        EXPECT_EQ(channel.remaining(), 0u);
        ASSERT_EQ(client.functionCache.count(11), 1u);
        const hostFunctionC& f = *client.functionCache.at(11);
        EXPECT_EQ(f.name, "stim");
        EXPECT_EQ(f.precision, c.precision);
        EXPECT_DOUBLE_EQ(f.tscale, c.tscale);
        EXPECT_EQ(f.outPortIds, (std::vector<std::int32_t>{5, -1}));
        EXPECT_TRUE(f.inPortIds.empty());
        // Follows from the true given to the client's constructor: the function record takes over
        // the time type of its connection.
        EXPECT_TRUE(f.timeAsInt64);
        // No call has been made yet, so the port info is still owed to the first one.
        EXPECT_TRUE(f.portInfoPending);
        // The cache must hold the sole reference once dispatch has returned; a leftover one would
        // keep the record alive after the cache lets go of it.
        EXPECT_EQ(client.functionCache.at(11).useCount(), 1);
    }
    // An empty name and no ports at all still register.
    memoryChannelC channel(bytesC().function(-3, "", 0, {}, {}).bytes());
    clientC client(channel, false);
    EXPECT_EQ(dispatchText(client, registerFunction), "");
    ASSERT_EQ(client.functionCache.count(-3), 1u);
    EXPECT_EQ(client.functionCache.at(-3)->name, "");
    EXPECT_TRUE(channel.sent.empty());
}

TEST(ClientDispatch, RegisteringAnIdAgainReadsTheWholeDefinitionAndKeepsTheFirst) {
    memoryChannelC channel(bytesC()
                               .u8(registerFunction).function(7, "first", -9, {1}, {2})
                               .u8(registerFunction).function(7, "second", -3, {4, 5, 6}, {})
                               .u8(renameFunction).i32(7).text("renamed")
                               .u8(registerStdLogic).stdLogic(3, "/top/a", {4})
                               .bytes());
    std::vector<std::uint8_t> integer = definitionBytes(
        {.kind = tresso::portKind::integer, .id = 3, .path = "/top/b", .left = 0, .right = 9});
    channel.feed(integer);
    // The value for 3 in the std_logic layout (4 bytes), then a code that shows we are in step.
    channel.feed(bytesC().u8(portValue).i32(3).u8(3).u8(2).u8(1).u8(0).u8(0).bytes());

    clientC client(channel, false);
    // Six messages are queued before the shutdown code: two functions, a rename, two ports and a
    // value. If a refused duplicate left part of its body unread, a later code would be taken from
    // the middle of that body, and the loop stops at the first such failure.
    for (int message = 0; message < 6; ++message)
        ASSERT_EQ(dispatchText(client, noCodeRead), "") << "message " << message;
    EXPECT_EQ(dispatchText(client, noCodeRead), "Remote Shutdown requested!");
    EXPECT_EQ(channel.remaining(), 0u);
    EXPECT_TRUE(channel.sent.empty());

    ASSERT_EQ(client.functionCache.size(), 1u);
    const hostFunctionC& f = *client.functionCache.at(7);
    EXPECT_EQ(f.name, "renamed");
    // The port list {1} and the precision -9 come from the first definition, while the name comes
    // from the rename. A rename therefore changes the stored record, but a repeated registration
    // does not.
    EXPECT_EQ(f.outPortIds, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(f.precision, -9);

    ASSERT_EQ(client.signalCache.size(), 1u);
    const portTypeC* port = client.signalCache.find(3);
    ASSERT_NE(port, nullptr);
    // 17 is the std_logic kind, so the integer definition sent later for id 3 has not replaced the
    // port.
    EXPECT_EQ(port->kind(), 17);
    EXPECT_EQ(port->fullName(), "/top/a");
    EXPECT_EQ(port->rawValues(), (std::vector<std::uint8_t>{3, 2, 1, 0}));
    // A value that arrives from the simulator does not mark the port as changed.
    EXPECT_FALSE(port->changed());
}

TEST(ClientDispatch, UnknownIdsEndTheConnectionRightAfterTheId) {
    struct caseC {
        std::uint8_t code;
        const char* text;
    };
    for (caseC c : {caseC{renameFunction, "Client has a stale function cache"},
                    caseC{callFunction, "Client has a stale function cache"},
                    caseC{callFunctionAs, "Client has a stale function cache"},
                    caseC{portValue, "Client has a stale signal cache"}}) {
        SCOPED_TRACE(int(c.code));
        // Function 9 and port 9 exist; 8 was never registered.
        memoryChannelC channel(bytesC()
                                   .u8(registerFunction).function(9, "f", 0, {9}, {})
                                   .u8(registerStdLogic).stdLogic(9, "p")
                                   .u8(c.code).i32(8).u32(0).u32(16).text("g")
                                   .bytes());
        clientC client(channel, false);
        ASSERT_EQ(dispatchText(client, noCodeRead), "");
        ASSERT_EQ(dispatchText(client, noCodeRead), "");
        // Taken after both registrations, so the difference below covers the failing message
        // alone.
        std::size_t before = channel.consumed();
        bool fault = false;
        EXPECT_EQ(dispatchText(client, noCodeRead, &fault), c.text);
        EXPECT_TRUE(fault);
        // One byte of code and four of id. The words and the text behind them stay unread, which
        // shows that the lookup fails before the rest of the message is touched.
        EXPECT_EQ(channel.consumed(), before + 1 + 4);
        EXPECT_TRUE(channel.sent.empty());
    }
}

TEST(ClientDispatch, PortValuesAreStoredWithoutReply) {
    memoryChannelC channel(bytesC()
                               .u8(registerStdLogic).stdLogic(-2, "/top/dut/bus", {2, 3})
                               .u8(portValue).i32(-2).u8(0).u8(1).u8(2).u8(3).u8(4).u8(5)
                               .bytes());
    clientC client(channel, false);
    ASSERT_EQ(dispatchText(client, noCodeRead), "");
    ASSERT_EQ(dispatchText(client, noCodeRead), "");
    EXPECT_EQ(channel.remaining(), 0u);
    EXPECT_TRUE(channel.sent.empty());
    // Port values are one-way messages: besides sending no bytes, the client must not flush the
    // channel either.
    EXPECT_EQ(channel.flushes, 0);
    const portTypeC* port = client.signalCache.find(-2);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->name(), "bus");
    // Dimensions 2 and 3 make six elements of one byte each, kept in the order they were sent.
    EXPECT_EQ(port->rawValues(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
}

// The registry finds ports through an index of its own that grows as ports come. Ids are the
// simulator's: the extremes, ids that share every low bit (which an unmixed hash would pile into
// one slot), and a run long enough to grow the index several times. Each id must find its own
// port, before and after later registrations, and an id never registered must find none.
TEST(ClientDispatch, EveryRegisteredIdFindsItsOwnPortAmongMany) {
    std::vector<std::int32_t> ids = {0, -1, 1, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t k = 1; k <= 40; ++k) ids.push_back(k << 20);
    // Starts at 2 because 0 and 1 are already in the list. The ids must be distinct, since a port
    // is named after its position and a repeated id would keep its first name. In total there are
    // 5 + 40 + 299 = 344.
    for (std::int32_t k = 2; k <= 300; ++k) ids.push_back(k);
    // Near misses of registered ids: one past the run, one below -1, the next multiple of 1 << 20,
    // a neighbour of 3 << 20, and half of the smallest shifted id.
    const std::vector<std::int32_t> unknown = {301, -2, (41 << 20), (3 << 20) + 1, 1 << 19};

    memoryChannelC channel;
    clientC client(channel, false);
    std::size_t registered = 0;
    // A failed ASSERT in here leaves the lambda and not the test, so the registrations go on after
    // it.
    auto checkAll = [&](std::size_t upTo) {
        for (std::size_t k = 0; k < upTo; ++k) {
            const portTypeC* port = client.signalCache.find(ids[k]);
            ASSERT_NE(port, nullptr) << ids[k];
            EXPECT_EQ(port->name(), "p" + std::to_string(k)) << ids[k];
        }
        for (std::int32_t id : unknown) EXPECT_EQ(client.signalCache.find(id), nullptr) << id;
    };
    // With no port registered yet, this checks that lookups in an empty registry answer null.
    checkAll(0);
    for (std::int32_t id : ids) {
        channel.feed(bytesC().u8(registerStdLogic).stdLogic(id, "/top/p" + std::to_string(registered), {2}).bytes());
        ASSERT_EQ(dispatchText(client, noCodeRead), "") << id;
        ++registered;
        // Every size up to the first few growths, then now and then.
        if (registered < 40 || registered % 37 == 0) checkAll(registered);
    }
    // The last check inside the loop comes at 333, the largest multiple of 37 up to 344, so the
    // final eleven registrations are covered here.
    checkAll(ids.size());
    EXPECT_EQ(client.signalCache.size(), ids.size());

    // A second registration of a taken id leaves the first port where the index has it.
    channel.feed(bytesC().u8(registerStdLogic).stdLogic(ids[7], "/top/other", {2}).bytes());
    // ids[7] is 3 << 20, registered as "p7". If "/top/other" had replaced it, the name check that
    // follows would fail at that position.
    ASSERT_EQ(dispatchText(client, noCodeRead), "");
    checkAll(ids.size());

    // Values reach the port of their id.
    for (std::size_t k = 0; k < ids.size(); ++k)
        channel.feed(bytesC().u8(portValue).i32(ids[k]).u8(std::uint8_t(k)).u8(std::uint8_t(k >> 8)).bytes());
    // Each value is the position in ids, split into low and high byte because positions go beyond
    // 255: 343 is sent as 87 and 1. Comparing starts after the last value is stored, so one that
    // landed in another id's port would show.
    for (std::size_t k = 0; k < ids.size(); ++k) ASSERT_EQ(dispatchText(client, noCodeRead), "") << k;
    for (std::size_t k = 0; k < ids.size(); ++k)
        EXPECT_EQ(client.signalCache.find(ids[k])->rawValues(),
                  (std::vector<std::uint8_t>{std::uint8_t(k), std::uint8_t(k >> 8)}))
            << ids[k];
    EXPECT_EQ(channel.remaining(), 0u);

    // Clearing must also empty the index; a stale entry there would still lead to a port that is
    // gone.
    client.signalCache.clear();
    EXPECT_EQ(client.signalCache.find(ids[0]), nullptr);
    EXPECT_EQ(client.signalCache.find(ids[100]), nullptr);
}

TEST(ClientDispatch, EveryPortTypeRegistersUnderItsCode) {
    // Each id is chosen equal to the registration code of its type, which lets the loop below
    // compare kind() with the id.
    std::vector<tresso::portDefinitionC> definitions = {
        {.kind = tresso::portKind::enum8, .id = 10, .path = "e8", .low = 0, .high = 1, .labels = {"a", "b"}},
        {.kind = tresso::portKind::enum32, .id = 11, .path = "e32", .low = 5, .high = 5, .labels = {"only"}},
        {.kind = tresso::portKind::real, .id = 12, .path = "r"},
        {.kind = tresso::portKind::integer, .id = 13, .path = "i", .left = -5, .right = 5},
        {.kind = tresso::portKind::time, .id = 16, .path = "t", .precision = -12},
        {.kind = tresso::portKind::stdLogic, .id = 17, .path = "s"},
        {.kind = tresso::portKind::charLiteral, .id = 18, .path = "c", .low = 48, .high = 49, .literals = "01"},
    };
    memoryChannelC channel;
    // The definitions are queued back to back, so a type that reads too few or too many bytes of
    // its own body upsets the one after it.
    for (const auto& definition : definitions) channel.feed(definitionBytes(definition));
    clientC client(channel, true);
    for (std::size_t i = 0; i < definitions.size(); ++i)
        ASSERT_EQ(dispatchText(client, noCodeRead), "") << i;
    EXPECT_EQ(channel.remaining(), 0u);
    for (const auto& definition : definitions) {
        const portTypeC* port = client.signalCache.find(definition.id);
        ASSERT_NE(port, nullptr) << definition.id;
        EXPECT_EQ(port->kind(), definition.id);
        EXPECT_EQ(port->fullName(), definition.path);
    }
}

TEST(ClientDispatch, FunctionNameBeyondTheBoundFailsBeforeAllocating) {
    // The length claims 0xFFFFFFFF bytes and none follow. A client that tried to read the name
    // first would fail with the channel's end-of-input text, so "longer than" shows that the bound
    // was checked before that.
    memoryChannelC channel(bytesC().i32(1).u32(0xFFFFFFFFu).bytes());
    clientC client(channel, false);
    bool fault = false;
    std::string text = dispatchText(client, registerFunction, &fault);
    EXPECT_NE(text.find("longer than"), std::string::npos) << text;
    EXPECT_TRUE(fault);
    EXPECT_TRUE(client.functionCache.empty());

    // A rename is bounded the same way, and a failure leaves the registered name alone.
    memoryChannelC rename(bytesC()
                              .u8(registerFunction).function(1, "kept", 0, {}, {})
                              .u8(renameFunction).i32(1).u32(maxFunctionNameLength + 1)
                              .bytes());
    clientC other(rename, false);
    ASSERT_EQ(dispatchText(other, noCodeRead), "");
    // Reset because the first half left it true, and dispatchText would not clear it if the rename
    // were wrongly accepted.
    fault = false;
    EXPECT_NE(dispatchText(other, noCodeRead, &fault).find("longer than"), std::string::npos);
    EXPECT_TRUE(fault);
    // The length has to be refused before the stored name is touched, otherwise a failed rename
    // would leave it empty or partly overwritten.
    EXPECT_EQ(other.functionCache.at(1)->name, "kept");
}

TEST(ClientDispatch, TruncatedMessagesFailWithTheChannelsText) {
    // Each message cut short at every byte: the failure is the channel's, and nothing is registered.
    std::vector<std::uint8_t> whole = bytesC().u8(registerFunction).function(4, "fn", -9, {1, 2}, {3});
    // Starts at 1 so that the code byte is present, and stops one short of the full size because
    // the complete message would register.
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        memoryChannelC channel(std::vector<std::uint8_t>(whole.begin(), whole.begin() + cut));
        clientC client(channel, false);
        EXPECT_EQ(dispatchText(client, noCodeRead), "memory channel: end of input") << cut;
        // Holds even when just the last byte of the final in port id is missing: the record enters
        // the cache after its whole definition has been read.
        EXPECT_TRUE(client.functionCache.empty());
    }
}

}  // namespace
}  // namespace vindar
