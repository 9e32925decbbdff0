// Tests of the client library: the wire form of every message it sends and its reading of replies.
#include "client/server_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process_threads.h"
#include "support/socket_pair.h"
#include "transport/handshake_codes.h"
#include "transport/socket_channel.h"

namespace tresso {
namespace {

using bytes = std::vector<std::uint8_t>;

// A client connected over TCP to a stand-in server that has run its side of the handshake.
struct connectedFixture {
    vindar::test::listenerC listener;
    win32::SOCKET serverSocket = 0;
    std::unique_ptr<vindar::socketChannelC> server;
    std::unique_ptr<serverConnectionC> client;

    // The client's connect waits for the handshake, so the server's side has to run on another
    // thread. Waiting for that thread at the end makes serverSocket and server ready for use and
    // passes on an exception from it.
    connectedFixture() {
        auto accepted = std::async(std::launch::async, [&] {
            serverSocket = listener.accept();
            server = std::make_unique<vindar::socketChannelC>(serverSocket);
            server->serverHandshake(vindar::greetingCode);
        });
        client = serverConnectionC::connect("127.0.0.1", listener.port());
        accepted.get();
    }
    ~connectedFixture() {
        // The client goes first and the server's channel second, so that the socket is closed
        // after the channel using it is gone.
        client.reset();
        server.reset();
        win32::closesocket(serverSocket);
    }

    // Flushes before it reads, because the client holds written messages back and the read would
    // otherwise wait for them. It blocks until n bytes are there, so n must not exceed what was
    // sent.
    bytes received(std::size_t n) {
        client->flush();
        bytes got(n);
        server->readBytes(got.data(), static_cast<std::uint32_t>(n));
        return got;
    }
    // Sends a reply and waits until all of it has arrived, so the client's first receive takes it whole.
    void reply(const bytes& b) {
        // Sends from the calling thread before anyone reads, so this suits replies that fit the
        // socket buffers. Larger ones need a sender on its own thread, as in
        // RepliesReadIntoOneObjectEachHoldOnlyWhatTheyCarried.
        vindar::test::sendAll(serverSocket, b);
        const auto clientSocket = static_cast<vindar::socketChannelC&>(client->channel()).socket();
        ASSERT_TRUE(vindar::test::waitArrived(clientSocket, static_cast<std::uint32_t>(b.size())));
    }
    // Bytes the client has taken from the socket but not yet consumed. Tests use the count to see
    // exactly where reading a reply stopped.
    std::int32_t clientLookAhead() { return static_cast<vindar::socketChannelC&>(client->channel()).lookAheadHeld(); }
};

// Little-endian helpers for expected byte strings.
bytes le32(std::int64_t v) {
    // Each cast keeps the low eight bits, so -9 becomes F7 FF FF FF. Anything above bit 31 is
    // dropped, which le64 relies on for its lower half.
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
bytes le64(std::int64_t v) {
    bytes out = le32(v);
    bytes high = le32(v >> 32);
    out.insert(out.end(), high.begin(), high.end());
    return out;
}
// A string on the wire is its length in four bytes and then its characters, without a terminator:
// "gg" is 2 0 0 0 'g' 'g'.
bytes text(const std::string& s) {
    bytes out = le32(static_cast<std::int64_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}
// Joins the parts in order. A part written {25} is one byte of value 25, not 25 zero bytes,
// because a braced list picks the vector's element list constructor.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Payloads that outlive the message cases, for the values sent by reference: one of a registered
// width, and one wider than the socket takes in one piece.
const bytes& keptSixteen() {
    // Static, so the bytes are still there when the client reads them at the flush. They are also
    // the codes that the text "UX01ZWLH-01XZ01X" encodes to, the same value as in the std_logic
    // case.
    static const bytes kept{0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 1, 4, 2, 3, 1};
    return kept;
}
const bytes& keptWide() {
    static const bytes kept = [] {
        bytes made(300000);
        // The i / 251 term breaks the period of 256 that i * 7 alone would have: byte 0 is 0 and
        // byte 256 is 1. A piece sent twice or in the wrong place therefore shows up in the
        // comparison.
        for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        return made;
    }();
    return kept;
}

struct messageCase {
    const char* name;
    std::function<void(serverConnectionC&)> send;
    bytes wire;
};

TEST(Client, EveryMessageHasItsWireForm) {
    const std::vector<messageCase> cases = {
        {"register function", [](serverConnectionC& c) { c.registerFunction(7, "f", -9, {1, -1}, {3}); },
         cat({{2}, le32(7), text("f"), {0xF7, 2, 0}, le32(1), le32(-1), {1, 0}, le32(3)})},
        {"register function without ports", [](serverConnectionC& c) { c.registerFunction(8, "", 0, {}, {}); },
         cat({{2}, le32(8), text(""), {0, 0, 0, 0, 0}})},
        {"rename", [](serverConnectionC& c) { c.renameFunction(7, "gg"); }, cat({{3}, le32(7), text("gg")})},
        {"call at 16", [](serverConnectionC& c) { c.call(7, 16); }, cat({{4}, le32(7), le32(0), le32(16)})},
        {"call at 2^32", [](serverConnectionC& c) { c.call(7, std::int64_t{1} << 32); }, cat({{4}, le32(7), le32(1), le32(0)})},
        {"call as", [](serverConnectionC& c) { c.callAs(7, 5, "h"); }, cat({{5}, le32(7), le32(0), le32(5), text("h")})},
        {"std_logic scalar", [](serverConnectionC& c) { c.registerStdLogic(1, "/top/clk"); },
         cat({{17}, le32(1), text("/top/clk"), {0, 0}})},
        {"std_logic vector", [](serverConnectionC& c) { c.registerStdLogic(2, "/v", {2, 8}); },
         cat({{17}, le32(2), text("/v"), {2, 0}, le32(2), le32(8)})},
        {"real", [](serverConnectionC& c) { c.registerReal(3, "r"); }, cat({{12}, le32(3), text("r"), {0, 0}})},
        {"integer", [](serverConnectionC& c) { c.registerInteger(4, "i", 7, 0, {2}); },
         cat({{13}, le32(4), text("i"), le32(7), le32(0), {1, 0}, le32(2)})},
        {"time", [](serverConnectionC& c) { c.registerTime(5, "t", -9); }, cat({{16}, le32(5), {0xF7}, text("t"), {0, 0}})},
        {"character literal", [](serverConnectionC& c) { c.registerCharLiteral(6, "c", 0, 2, "abc"); },
         cat({{18}, le32(6), text("c"), {0, 2, 0, 'a', 'b', 'c', 0, 0}})},
        {"enum8", [](serverConnectionC& c) { c.registerEnum8(8, "e", 0, 2, {"idle", "run", "stop"}); },
         cat({{10}, le32(8), text("e"), {0, 2, 0}, text("idle"), text("run"), text("stop"), {0, 0}})},
        {"enum32", [](serverConnectionC& c) { c.registerEnum32(9, "e", -1, 0, {"n", "z"}); },
         cat({{11}, le32(9), text("e"), le32(-1), le32(0), le32(0), text("n"), text("z"), {0, 0}})},
        {"std_logic value", [](serverConnectionC& c) { c.portStdLogic(2, "UX01ZWLH-01XZ01X"); },
         cat({{25}, le32(2), {0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 1, 4, 2, 3, 1}})},
        {"integer value", [](serverConnectionC& c) { c.portIntegers(4, std::vector<std::int32_t>{-1, 5}); },
         cat({{25}, le32(4), le32(-1), le32(5)})},
        {"real value", [](serverConnectionC& c) { c.portReals(3, std::vector<double>{1.0}); },
         cat({{25}, le32(3), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}})},
        {"time value", [](serverConnectionC& c) { c.portTimes(5, std::vector<std::int64_t>{1500}); },
         cat({{25}, le32(5), le64(1500)})},
        {"character literal value", [](serverConnectionC& c) { c.portLiterals(6, "c"); }, cat({{25}, le32(6), {2}})},
        {"enum8 value", [](serverConnectionC& c) { c.portLabels(8, {"stop"}); }, cat({{25}, le32(8), {2}})},
        {"enum32 value", [](serverConnectionC& c) { c.portLabels(9, {"n"}); }, cat({{25}, le32(9), le32(-1)})},
        {"value of a port never registered", [](serverConnectionC& c) { c.portValue(99, bytes{1, 2}); },
         cat({{25}, le32(99), {1, 2}})},
        // Values sent from the caller's memory must stay alive until the flush, which received() does.
        {"value by reference", [](serverConnectionC& c) { c.portValueRef(2, keptSixteen()); },
         cat({{25}, le32(2), keptSixteen()})},
        {"values by reference between copied messages",
         [](serverConnectionC& c) {
             c.portValueRef(2, keptSixteen());
             c.portStdLogic(2, "0000111100001111");
             c.portValueRef(99, keptWide());
             c.portStdLogic(1, "1");  // function 7 reads port 1, registered since
             c.call(7, 16);
         },
         cat({{25}, le32(2), keptSixteen(), {25}, le32(2), {2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 2, 3, 3, 3, 3}, {25},
              le32(99), keptWide(), {25}, le32(1), {3}, {4}, le32(7), le32(0), le32(16)})},
        {"empty value by reference", [](serverConnectionC& c) { c.portValueRef(98, bytes{}); }, cat({{25}, le32(98)})},
        {"raw bytes", [](serverConnectionC& c) { c.sendRaw(bytes{0xFF, 0x00}); }, {0xFF, 0x00}},
        {"remote shutdown", [](serverConnectionC& c) { c.remoteShutdown(); }, {0}},
    };
    connectedFixture f;
    for (const messageCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The wide case is more than the socket buffers hold: the stand-in server reads while the
        // client's flush is still sending it.
        std::future<bytes> got = std::async(std::launch::async, [&] {
            bytes in(tc.wire.size());
            f.server->readBytes(in.data(), static_cast<std::uint32_t>(in.size()));
            return in;
        });
        tc.send(*f.client);
        f.client->flush();
        if (got.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Ends the stand-in's read, so that the test fails instead of waiting on it.
            f.client->close();
            FAIL() << "the message did not arrive whole";
        }
        EXPECT_EQ(got.get(), tc.wire);
    }
}

// Values carry no length on the wire, so one wrong size would make the server read the following
// messages from the wrong place. The client therefore has to throw before any byte of such a
// message is queued.
TEST(Client, ValuesThatWouldPutTheServerOutOfStepAreRefused) {
    connectedFixture f;
    f.client->registerStdLogic(1, "v", {4});
    f.client->registerInteger(2, "i", 0, 9);
    // The port was registered with four elements and this gives three.
    EXPECT_THROW(f.client->portValue(1, bytes{1, 2, 3}), std::string);
    EXPECT_THROW(f.client->portStdLogic(1, "01Q0"), std::string);
    EXPECT_THROW(f.client->portReals(2, std::vector<double>{1.0}), std::string);
    // Port 3 is unknown here. A typed value needs a registered definition, unlike the raw
    // portValue, which the wire test sends to an unregistered port.
    EXPECT_THROW(f.client->portIntegers(3, std::vector<std::int32_t>{1}), std::string);
    // Positions 0 to 2 need three characters and the text has two.
    EXPECT_THROW(f.client->registerCharLiteral(5, "c", 0, 2, "ab"), std::string);
    EXPECT_THROW(f.client->registerEnum8(6, "e", 0, 0, {"a"}), std::string);  // high 0 announces 257 labels
    // Only the two registrations left the client.
    f.client->remoteShutdown();
    // The sum is 16 bytes for the std_logic registration, 20 for the integer one and 1 for the
    // shutdown. Had a refused message slipped out, the 37th byte would be its message code, which
    // is not 0.
    const bytes wire = f.received(1 + 4 + 5 + 2 + 4 + 1 + 4 + 5 + 8 + 2 + 1);
    EXPECT_EQ(wire.back(), 0);
}

// A call that would reach the server before one of the ports its function reads has a value is
// refused before anything of it leaves, naming the port; once each has had one (a refused value
// does not count), calls go out, also later ones that send nothing new.
TEST(Client, ACallBeforeAReadPortHasAValueIsRefusedNamingThePort) {
    connectedFixture f;
    serverConnectionC& c = *f.client;
    c.registerStdLogic(1, "/top/a");
    c.registerReal(2, "/top/b");
    c.registerFunction(7, "f", 0, {1, 2, 3}, {});  // port 3 is never registered: the server's to answer
    c.portStdLogic(1, "1");
    EXPECT_THROW(c.portStdLogic(2, "1"), std::string);  // a real port
    for (auto call : {+[](serverConnectionC& k) { k.call(7, 5); }, +[](serverConnectionC& k) { k.callAs(7, 5, "g"); }}) {
        try {
            call(c);
            ADD_FAILURE() << "the call went out";
        } catch (const std::string& text) {
            EXPECT_EQ(text, "port /top/b has no value yet: send one before the call");
        }
    }
    c.portReals(2, std::vector<double>{0.5});
    c.call(7, 6);
    c.call(7, 7);
    c.remoteShutdown();
    f.received(  // the registrations, as EveryMessageHasItsWireForm checks them
        1 + 4 + 10 + 2 + 1 + 4 + 10 + 2 + 1 + 4 + 5 + 1 + 2 + 12 + 2);
    EXPECT_EQ(f.received(6 + 13 + 13 + 13 + 1),
              cat({{25}, le32(1), {3}, {25}, le32(2), {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, {4}, le32(7), le32(0), le32(6), {4},
                   le32(7), le32(0), le32(7), {0}}));
}

// Ports are found by any id a simulator gives them: small ones through the client's dense index,
// others (negative, huge, or beyond the index when they were registered) through the map.
TEST(Client, PortsAreFoundWhateverTheirIds) {
    connectedFixture f;
    serverConnectionC& c = *f.client;
    // 3000 is beyond the index at its registration; 3500, registered after 1000 more ports, makes
    // the index reach past it.
    const std::vector<std::int32_t> ids{3000, -7, 0, 1023, 1024, 5000, 1 << 30, INT32_MAX, INT32_MIN};
    for (std::int32_t id : ids) c.registerStdLogic(id, "p", {2});
    for (std::int32_t id = 1; id <= 1000; ++id) c.registerStdLogic(id, "q", {3});
    c.registerStdLogic(3500, "r", {3});
    for (std::int32_t id : ids) {
        SCOPED_TRACE(id);
        ASSERT_NE(c.definition(id), nullptr);
        EXPECT_EQ(c.definition(id)->dims, std::vector<std::int32_t>{2});
        EXPECT_THROW(c.portValue(id, bytes{1, 2, 3}), std::string);
        EXPECT_NO_THROW(c.portValue(id, bytes{1, 2}));
    }
    EXPECT_EQ(c.definition(1001), nullptr);
    EXPECT_EQ(c.definition(-1), nullptr);
    EXPECT_EQ(c.definition(2)->dims, std::vector<std::int32_t>{3});
}

// The server keeps the first registration of an id and reads later values with its layout; the
// client sizes values and checks replies by the same first registration.
TEST(Client, RegisteringAnIdAgainKeepsTheFirstDefinitionAsTheServerDoes) {
    connectedFixture f;
    serverConnectionC& c = *f.client;
    c.registerStdLogic(3, "a");
    c.registerInteger(3, "b", 0, 1);
    c.registerFunction(1, "f", 0, {}, {3});
    c.registerFunction(1, "g", 0, {}, {});
    EXPECT_EQ(c.definition(3)->kind, portKind::stdLogic);
    // An integer value would fit the second registration, so the refusal shows that the first one
    // still counts.
    EXPECT_THROW(c.portIntegers(3, std::vector<std::int32_t>{1}), std::string);
    c.portStdLogic(3, "1");
    c.call(1, 0);
    // The value is a single byte, followed by status 7. Read with the integer layout it would need
    // four bytes and swallow the status, and under the second definition of function 1 port 3
    // would not be an output at all.
    f.reply(cat({{25}, le32(3), {2}, {7}}));
    EXPECT_EQ(c.readReply().at(3).stdLogic(), "0");
}

// A reply gives a port's id and then its bare bytes, so the client finds the end of each value
// only from the kind and dimensions it registered.
TEST(Client, ReplyValuesAreDecodedWithTheRegisteredWidths) {
    connectedFixture f;
    serverConnectionC& c = *f.client;
    c.registerStdLogic(1, "/top/q", {3});
    c.registerInteger(2, "n", 0, 10, {2});
    c.registerReal(3, "r");
    c.registerTime(4, "t", -9);
    c.registerEnum8(5, "s", 0, 2, {"idle", "run", "stop"});
    c.registerCharLiteral(6, "c", 0, 2, "abc");
    c.registerEnum32(7, "w", 10, 11, {"lo", "hi"}, {2});
    c.registerFunction(1, "f", -9, {}, {1, 2, 3, 4, 5, 6, 7});
    c.call(1, 0);
    // Port 1 takes three bytes, and 3 2 8 reads as "10-". Port 2 takes two integers of four bytes.
    // Port 7 counts its labels from 10, so 11 is "hi" and 10 is "lo". Status 6 ends the reply and
    // is followed by the next time in eight bytes.
    f.reply(cat({{25}, le32(1), {3, 2, 8}, {25}, le32(2), le32(5), le32(-6), {25}, le32(3),
                 {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, {25}, le32(4), le64(200), {25}, le32(5), {1}, {25}, le32(6), {2},
                 {25}, le32(7), le32(11), le32(10), {6}, le64(200)}));
    const callReplyC reply = c.readReply();
    ASSERT_EQ(reply.values.size(), 7u);
    EXPECT_EQ(reply.at(1).stdLogic(), "10-");
    EXPECT_EQ(reply.at(2).integers(), (std::vector<std::int32_t>{5, -6}));
    EXPECT_EQ(reply.at(3).reals(), std::vector<double>{0.5});
    EXPECT_EQ(reply.at(4).times(), std::vector<std::int64_t>{200});
    EXPECT_EQ(c.labels(reply.at(5)), std::vector<std::string>{"run"});
    EXPECT_EQ(c.literals(reply.at(6)), "c");
    EXPECT_EQ(c.labels(reply.at(7)), (std::vector<std::string>{"hi", "lo"}));
    // Reading a value as another kind throws, while asking for a port that the reply did not carry
    // gives a null pointer.
    EXPECT_THROW(reply.at(2).reals(), std::string);
    EXPECT_EQ(reply.value(8), nullptr);
    EXPECT_EQ(reply.status, replyStatus::nextTime);
    EXPECT_EQ(reply.nextTime, 200);
}

// The client reads a reply expecting the function's ports in the order of their listing, and keeps
// each port it has found. Replies that keep to the order, skip ports, come in another order, or
// name a port that was registered only after the function (and after a reply that named it while
// it was unknown) must each be read by the ports' own widths; a second registration of an id must
// not replace the first. The widths differ from port to port, so a value read by the wrong port's
// definition puts the rest of the reply out of step.
TEST(Client, RepliesAreReadByEachPortsOwnDefinitionInAnyOrder) {
    connectedFixture f;
    serverConnectionC& c = *f.client;
    c.registerStdLogic(30, "a", {3});
    c.registerInteger(10, "b", 0, 100);
    c.registerStdLogic(20, "c", {2});
    c.registerReal(20, "c again");
    c.registerFunction(1, "f", 0, {}, {30, 10, 20, 10, 40});
    const bytes a = cat({{25}, le32(30), {2, 3, 8}});
    const bytes b = cat({{25}, le32(10), le32(77)});
    const bytes c2 = cat({{25}, le32(20), {3, 2}});
    const bytes d = cat({{25}, le32(40), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}});

    struct replyCase {
        const char* name;
        bytes reply;
        std::vector<std::int32_t> ids;
    };
    const std::vector<replyCase> before = {
        {"in listed order", cat({a, b, c2, {7}}), {30, 10, 20}},
        {"skipping the first", cat({b, c2, {7}}), {10, 20}},
        {"backwards", cat({c2, b, a, {7}}), {20, 10, 30}},
        {"the last only", cat({c2, {7}}), {20}},
        {"the first after the last", cat({c2, a, {7}}), {20, 30}},
    };
    auto check = [&](const replyCase& tc) {
        SCOPED_TRACE(tc.name);
        c.call(1, 0);
        f.reply(tc.reply);
        const callReplyC reply = c.readReply();
        ASSERT_EQ(reply.values.size(), tc.ids.size());
        for (std::size_t k = 0; k < tc.ids.size(); ++k) EXPECT_EQ(reply.values[k].id, tc.ids[k]);
        if (const portValueC* v = reply.value(30)) {
            EXPECT_EQ(v->stdLogic(), "01-");
        }
        if (const portValueC* v = reply.value(10)) {
            EXPECT_EQ(v->integers(), std::vector<std::int32_t>{77});
        }
        if (const portValueC* v = reply.value(20)) {
            EXPECT_EQ(v->stdLogic(), "10");
        }
        if (const portValueC* v = reply.value(40)) {
            EXPECT_EQ(v->reals(), std::vector<double>{1.0});
        }
        EXPECT_EQ(reply.status, replyStatus::noNextTime);
        EXPECT_EQ(f.clientLookAhead(), 0);
    };
    for (const replyCase& tc : before) check(tc);

    // Port 40 is unknown yet: a reply that names it is refused, and reads nothing past its id.
    c.call(1, 0);
    f.reply(cat({a, d}));
    std::string raised;
    try {
        c.readReply();
    } catch (const std::string& text) {
        raised = text;
    }
    EXPECT_EQ(raised, "Bad reply from the server: value for port 40, which this client never registered");
    EXPECT_EQ(f.clientLookAhead(), 8);
    // The reply's rest is dropped by hand, as the connection would be, so that the next replies start
    // on a clean stream.
    bytes rest(8);
    c.channel().readBytes(rest.data(), 8);

    c.registerReal(40, "d");
    const std::vector<replyCase> after = {
        {"all, the late one last", cat({a, b, c2, d, {7}}), {30, 10, 20, 40}},
        {"the late one first", cat({d, a, {7}}), {40, 30}},
        {"in listed order again", cat({a, b, c2, d, {7}}), {30, 10, 20, 40}},
    };
    for (const replyCase& tc : after) check(tc);
}

// A caller that reads every reply into the same object, so that its values keep their storage,
// finds in it exactly what the last reply said, whatever the replies before it held.
TEST(Client, RepliesReadIntoOneObjectEachHoldOnlyWhatTheyCarried) {
    connectedFixture f;
    serverConnectionC& c = *f.client;
    c.registerStdLogic(1, "/top/q", {3});
    c.registerInteger(2, "n", 0, 10, {2});
    c.registerStdLogic(3, "/top/wide", {70000});
    c.registerFunction(1, "f", -9, {}, {1, 2, 3});
    bytes wide(70000);
    // The remainder by 9 keeps each byte a valid std_logic code. The last one is 69999 % 9 = 6, so
    // the reversed copy starts with 6 instead of 0 and content left over from the first reply
    // would be noticed.
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(i % 9);
    bytes wideAgain(wide.rbegin(), wide.rend());

    // Lives across all four replies on purpose: each read has to replace or clear what the one
    // before left in it.
    callReplyC reply;
    // Runs one call and its reply. Sender and reader have their own threads, so the wide value can
    // flow while this thread keeps the time limit.
    auto next = [&](const bytes& wire) {
        c.call(1, 0);
        // The stand-in sends while the client reads: the wide value is more than a socket buffer.
        auto sent = std::async(std::launch::async, [&] { vindar::test::sendAll(f.serverSocket, wire); });
        auto read = std::async(std::launch::async, [&] { c.readReply(reply); });
        const bool inTime = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // A read that waits for more than was sent fails once the connection is gone.
        if (!inTime) c.close();
        // Both tasks are waited for before the assertion may return, since they use the client,
        // the reply and the wire bytes by reference.
        read.wait();
        sent.wait();
        ASSERT_TRUE(inTime) << "the reply was not read within 20 s";
        // Passes an exception of the reader on to the test; wait alone would hide it.
        read.get();
        sent.get();
    };

    next(cat({{25}, le32(1), {3, 2, 8}, {25}, le32(2), le32(5), le32(-6), {25}, le32(3), wide, {6}, le64(200)}));
    ASSERT_EQ(reply.values.size(), 3u);
    EXPECT_EQ(reply.at(1).stdLogic(), "10-");
    EXPECT_EQ(reply.at(3).bytes, wide);
    EXPECT_EQ(reply.status, replyStatus::nextTime);
    EXPECT_EQ(reply.nextTime, 200);

    // Fewer ports, in another order and of other types at each place.
    next(cat({{25}, le32(2), le32(1), le32(2), {25}, le32(1), {0, 1, 4}, {9, 4, 0, 'b', 'o', 'o', 'm'}}));
    // The object held three values before, so the count has to shrink and port 3 must no longer be
    // found, even if its storage is kept for later.
    ASSERT_EQ(reply.values.size(), 2u);
    EXPECT_EQ(reply.at(2).integers(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(reply.at(1).stdLogic(), "UXZ");
    EXPECT_EQ(reply.value(3), nullptr);
    EXPECT_EQ(reply.status, replyStatus::error);
    // Status 9 is followed by a text whose length has two bytes, here 4 0, unlike the four-byte
    // lengths of the strings the client sends.
    EXPECT_EQ(reply.errorText, "boom");

    next(cat({{25}, le32(1), {2, 2, 2}, {25}, le32(2), le32(0), le32(0), {25}, le32(3), wideAgain, {7}}));
    ASSERT_EQ(reply.values.size(), 3u);
    EXPECT_EQ(reply.at(1).stdLogic(), "000");
    EXPECT_EQ(reply.at(3).bytes, wideAgain);
    EXPECT_EQ(reply.status, replyStatus::noNextTime);
    // Status 7 carries neither a time nor a text, so both fields go back to their empty state
    // instead of keeping 200 or "boom" from earlier replies.
    EXPECT_EQ(reply.nextTime, 0);
    EXPECT_EQ(reply.errorText, "");

    next({8});
    EXPECT_TRUE(reply.values.empty());
    EXPECT_EQ(reply.status, replyStatus::sameError);
    // Status 8 brings no text of its own. The reply before it had emptied errorText in this
    // object, so "boom" has to come from what the connection remembers of the last error.
    EXPECT_EQ(reply.errorText, "boom");
}

// Four replies in one segment: each read takes exactly its own reply and leaves the next one.
TEST(Client, EachStatusIsReadWithoutReadingPastIt) {
    connectedFixture f;
    serverConnectionC& c = *f.client;
    c.registerFunction(1, "f", 0, {}, {});
    // All four calls are made before a reply is read, so replies can queue up and are taken in
    // order.
    for (int i = 0; i < 4; ++i)
        c.call(1, i);
    f.reply(cat({{7}, {9, 4, 0, 'b', 'o', 'o', 'm'}, {8}, {6}, le64(1)}));

    callReplyC r = c.readReply();
    EXPECT_EQ(r.status, replyStatus::noNextTime);
    r = c.readReply();
    EXPECT_EQ(r.status, replyStatus::error);
    EXPECT_EQ(r.errorText, "boom");
    r = c.readReply();
    EXPECT_EQ(r.status, replyStatus::sameError);
    EXPECT_EQ(r.errorText, "boom");
    // Of the 18 bytes received, the first three replies used 1, 7 and 1. The 9 left are the last
    // status code and its eight-byte time.
    EXPECT_EQ(f.clientLookAhead(), 9);
    r = c.readReply();
    EXPECT_EQ(r.status, replyStatus::nextTime);
    EXPECT_EQ(r.nextTime, 1);
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(f.clientLookAhead(), 0);
}

// A faulty reply, the exact text it must raise and how far reading may go. A leftUnread of 0 skips
// the check of the look-ahead.
struct badReplyCase {
    const char* name;
    bytes reply;
    std::string failure;
    int leftUnread;  // bytes of the reply the client must not have consumed
};

TEST(Client, BadRepliesRaiseClearTextsAndReadNoFurther) {
    const std::string bad = "Bad reply from the server: ";
    const std::vector<badReplyCase> cases = {
        {"a code no server sends", {3, 1, 2}, bad + "unexpected message code 3", 2},
        {"a registration code", cat({{17}, le32(1)}), bad + "unexpected message code 17", 4},
        {"a port never registered", cat({{25}, le32(77), {0xAA, 0xBB}}),
         bad + "value for port 77, which this client never registered", 2},
        {"a port the function does not drive", cat({{25}, le32(2), {1, 2, 3, 4}}),
         bad + "value for port 2, which the called function does not drive", 4},
        {"the same port twice", cat({{25}, le32(1), {3}, {25}, le32(1), {2}, {7}}),
         bad + "second value for port 1 in one reply", 2},
        {"a value cut short", cat({{25}, le32(3), {1, 2}}), "Socket connection was closed by the other side", 0},
        {"an error text cut short", {9, 10, 0, 'a', 'b'}, "Socket connection was closed by the other side", 0},
        {"no status", cat({{25}, le32(1), {3}}), "Socket connection was closed by the other side", 0},
    };
    for (const badReplyCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        connectedFixture f;
        serverConnectionC& c = *f.client;
        c.registerStdLogic(1, "a");
        c.registerInteger(2, "b", 0, 1);
        c.registerReal(3, "c");
        c.registerFunction(1, "f", 0, {1, 2}, {1, 3});
        c.portStdLogic(1, "1");
        c.portIntegers(2, std::vector<std::int32_t>{0});
        c.call(1, 0);
        f.reply(tc.reply);
        vindar::test::shutdownSend(f.serverSocket);
        std::string raised;
        try {
            c.readReply();
        } catch (const std::string& text) {
            raised = text;
        }
        EXPECT_EQ(raised, tc.failure);
        if (tc.leftUnread > 0) {
            EXPECT_EQ(f.clientLookAhead(), tc.leftUnread);
        }
    }
}

TEST(Client, ConnectingWhereNobodyListensNamesTheRefusal) {
    std::uint16_t port;
    {
        // The listener only picks a free port. It is gone at the end of this block, so the
        // connection attempt meets a port that refuses it.
        vindar::test::listenerC closed;
        port = closed.port();
    }
    try {
        serverConnectionC::connect("127.0.0.1", port);
        FAIL() << "connected to a closed port";
    } catch (const std::string& text) {
        EXPECT_NE(text.find("Sock Failure ID =10061 Connection refused\n"), std::string::npos) << text;
    }
}

// The TCP connection itself succeeds, so only the 50 ms limit on the handshake can end the
// attempt. The text is the same as for a peer that answers with something else.
TEST(Client, APeerThatNeverAnswersTheHandshakeIsNoServer) {
    vindar::test::listenerC listener;
    auto silent = std::async(std::launch::async, [&] {
        win32::SOCKET s = listener.accept();
        vindar::test::readToEnd(s);  // until the client gives up and closes
        win32::closesocket(s);
    });
    try {
        serverConnectionC::connect("127.0.0.1", listener.port(), std::chrono::milliseconds(50));
        FAIL() << "a silent peer was taken for a server";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Handshaking with the server failed - Server was NOT a 'Tresso' server, change the port\n");
    }
    // Returns once the client's socket is closed, since the peer reads to the end of the stream. A
    // connection left open after the failed handshake would keep the test here.
    silent.get();
}

TEST(Client, ConnectingToSomethingThatIsNotAServerGivesTheHandshakeText) {
    vindar::test::listenerC listener;
    auto stranger = std::async(std::launch::async, [&] {
        win32::SOCKET s = listener.accept();
        // These bytes are no handshake answer, and the peer closes right after them.
        vindar::test::sendAll(s, bytes{'S', 'S', 'H', '-', '2', '.', '0', '\n'});
        win32::closesocket(s);
    });
    try {
        serverConnectionC::connect("127.0.0.1", listener.port());
        FAIL() << "a stranger was taken for a server";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Handshaking with the server failed - Server was NOT a 'Tresso' server, change the port\n");
    }
    stranger.get();
}

}  // namespace
}  // namespace tresso

namespace tresso {
namespace {

// The most threads the process ran while step ran, against how many it ran before: a second thread
// looks at /proc/self/task over and over, and is one of those counted before.
std::pair<std::size_t, std::size_t> threadsAround(const std::function<void()>& step) {
    std::atomic<bool> done{false};
    std::atomic<std::size_t> most{0};
    auto sampler = std::async(std::launch::async, [&] {
        while (!done.load()) {
            const std::size_t now = vindar::test::processThreads();
            if (now > most.load()) most.store(now);
            std::this_thread::yield();
        }
    });
    const std::size_t before = vindar::test::processThreads();
    step();
    done.store(true);
    sampler.get();
    return {before, most.load()};
}

TEST(Client, BoundedWaitsRunOnTheCallersThreadAlone) {
    const std::function<void(connectedFixture&)> waits[] = {
        [](connectedFixture& f) {
            f.client->call(1, 0);
            EXPECT_THROW(f.client->readReply(std::chrono::milliseconds(100)), std::string);
        },
        [](connectedFixture& f) { EXPECT_EQ(f.client->readUntilClosed(std::chrono::milliseconds(100)), std::nullopt); },
    };
    for (const auto& wait : waits) {
        connectedFixture f;
        const auto [before, most] = threadsAround([&] { wait(f); });
        EXPECT_LE(most, before);
    }
    // The handshake with a peer that never answers, which reads until the client gives up.
    vindar::test::listenerC listener;
    auto silent = std::async(std::launch::async, [&] {
        win32::SOCKET s = listener.accept();
        vindar::test::readToEnd(s);
        win32::closesocket(s);
    });
    const auto [before, most] = threadsAround([&] {
        EXPECT_THROW(serverConnectionC::connect("127.0.0.1", listener.port(), std::chrono::milliseconds(100)),
                     std::string);
    });
    EXPECT_LE(most, before);
    EXPECT_EQ(silent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Client, BoundedReadsEndWhenTheServerDoesOrGiveUpInTime) {
    {
        connectedFixture f;
        f.client->sendRaw(bytes{1});
        f.reply({0x42, 0x43});
        // Closes only the direction towards the client. The server's channel can still read, which
        // the last check of this block needs.
        vindar::test::shutdownSend(f.serverSocket);
        EXPECT_EQ(f.client->readUntilClosed(std::chrono::seconds(10)), (bytes{0x42, 0x43}));
        EXPECT_EQ(f.received(1), bytes{1});  // pending writes left before the wait began
    }
    {
        connectedFixture f;
        // An empty optional means that time ran out. A server that closes gives the bytes read up
        // to then instead.
        EXPECT_EQ(f.client->readUntilClosed(std::chrono::milliseconds(50)), std::nullopt);
    }
    {
        connectedFixture f;
        f.client->registerFunction(1, "f", 0, {}, {});
        f.client->call(1, 0);
        try {
            f.client->readReply(std::chrono::milliseconds(50));
            FAIL() << "a silent server gave a reply";
        } catch (const std::string& text) {
            EXPECT_EQ(text, "No reply from the server within 50 ms");
        }
        // The client ended the connection, so the server sees the call and then the end.
        bytes rest;
        std::uint8_t block[256];
        // readSome returns 0 at the end of the stream, so this loop finishes only because the
        // timed-out client closed its side.
        while (std::uint32_t n = f.server->readSome(block, sizeof block))
            rest.insert(rest.end(), block, block + n);
        // The registration has 15 bytes: code, id, name length, the name "f", the time scale byte
        // and two port counts of two bytes each. The call has 13: code, id and an eight-byte time.
        EXPECT_EQ(rest.size(), (1 + 4 + 4 + 1 + 1 + 2 + 2) + 13u);  // the registration, then the call
    }
}

// The client watches the socket for a reply before it sleeps in its receive, for as long as this
// server's replies usually take. Replies that come at once, then ones that come in two pieces, the
// rest well after any watch has given up, then at once again: each is read whole and in its place,
// whether the watch saw it, gave up on it, or saw only its first byte.
void answerCalls(vindar::socketChannelC& server, win32::SOCKET socket, int count, bool late) {
    for (int i = 0; i < count; ++i) {
        bytes call(13);
        server.readBytes(call.data(), 13);
        // Byte 9 is the lowest byte of the call's time, after the code, the id and the high half.
        // Adding 100 ties the reply to its call, and the caller's times must stay below 256 for
        // this one byte to hold them.
        const bytes reply = cat({{6}, le64(call[9] + 100)});
        if (!late) {
            vindar::test::sendAll(socket, reply);
            continue;
        }
        // Sends the status code alone and its eight-byte time 2 ms later, so the client sees a
        // reply begin and must still wait for the rest.
        vindar::test::sendAll(socket, bytes(reply.begin(), reply.begin() + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        vindar::test::sendAll(socket, bytes(reply.begin() + 1, reply.end()));
    }
}

TEST(Client, RepliesAreReadWholeWhetherTheyComeWithinTheWatchOrLongAfter) {
    connectedFixture f;
    serverConnectionC& c = *f.client;
    c.registerFunction(1, "f", 0, {}, {});
    bytes registration(1 + 4 + 4 + 1 + 1 + 2 + 2);
    f.client->flush();
    // Takes the 15 bytes of the registration off the stream first. answerCalls reads blocks of 13
    // and would otherwise start in the middle of a message.
    f.server->readBytes(registration.data(), static_cast<std::uint32_t>(registration.size()));
    // The second quick phase checks that the client still reads correctly after the slow replies
    // have changed what it takes as usual.
    const struct {
        int calls;
        bool late;
    } phases[] = {{40, false}, {12, true}, {40, false}};
    // Counts on across the phases, from 0 to 91, so a reply left over from an earlier call would
    // carry the wrong time.
    int sent = 0;
    for (const auto& phase : phases) {
        auto answering = std::async(std::launch::async,
                                    [&] { answerCalls(*f.server, f.serverSocket, phase.calls, phase.late); });
        for (int i = 0; i < phase.calls; ++i, ++sent) {
            c.call(1, sent % 100);
            const callReplyC reply = c.readReply();
            ASSERT_EQ(reply.status, replyStatus::nextTime) << "call " << sent;
            EXPECT_EQ(reply.nextTime, sent % 100 + 100) << "call " << sent;
        }
        // The answering task refers to this round's phase and has to end before the next round
        // starts another reader on the same socket.
        ASSERT_EQ(answering.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        answering.get();
        // Nothing may be left over, or the next phase would begin with bytes of this one.
        EXPECT_EQ(f.clientLookAhead(), 0);
    }
}

}  // namespace
}  // namespace tresso
