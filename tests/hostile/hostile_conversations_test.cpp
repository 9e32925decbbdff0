// hostile_conversations_test.cpp: what a broken or hostile simulator may send, against the real server.
//
// Each conversation must end only its own connection, with a clear text in the log, while another
// simulator keeps being served with its own values; the server's memory must stay bounded by what
// was actually sent, not by what was announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/winsock2.h"
#include "support/plus_one.h"
#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "support/wire_bytes.h"
#include "transport/handshake_codes.h"
#include "transport/message_codes.h"

namespace {

using namespace std::chrono_literals;
using vindar::test::wireBytesC;

const std::string closedByPeer = "Socket connection was closed by the other side";

// Peak resident memory of this process, in KiB, since the last resetPeak.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The sanitizers keep freed memory aside and map shadow memory, so resident sizes say nothing there.
constexpr bool residentSizesMeanSomething =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

class HostileConversations : public ::testing::Test {
protected:
    HostileConversations() {
        win32::WSADATA data;
        win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
        vindar::test::definePlusOne(vindar.host);
        // Drives a port of any size with a 1-by-1 value, whatever the port's name.
        vindar.host.defineFunction("drivebig", [](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
            const char* fields[] = {"big"};
            plhs[0] = zxCreateStructMatrix(1, 1, 1, fields);
            zxSetFieldByNumber(plhs[0], 0, 0, zxCreateDoubleScalar(1.0));
            if (nlhs >= 2) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
        });
        vindar.startSocketServer();
        bystander = std::make_unique<vindar::test::plusOneClientC>(vindar.connect());
    }

    // The logged connection error that "STATUS" shows, with what earlier waits took.
    std::string logged() {
        const zelmar::resultC status = vindar.run("vindar('status')");
        const std::string marker = "Server Error (Logged) = ";
        const std::size_t at = status.printed.find(marker);
        std::string text = vindar.swallowedLog + (at == std::string::npos ? "" : status.printed.substr(at + marker.size()));
        vindar.swallowedLog.clear();
        return text;
    }

    // Sends the bytes after a good handshake; a dropping peer then closes at once, any other waits
    // for the server to end the connection on its own.
    void converse(const std::vector<std::uint8_t>& bytes, bool drop, const std::string& expected) {
        auto hostile = vindar.connect();
        hostile->sendRaw(bytes);
        if (drop) {
            hostile->flush();
            hostile->close();
            ASSERT_TRUE(vindar.waitConnections(1)) << "the dropped connection was not ended";
        } else {
            std::optional<std::vector<std::uint8_t>> answered;
            try {
                answered = hostile->readUntilClosed(20s);
            } catch (const std::string&) {
                answered.emplace();  // a reset is an end too
            }
            ASSERT_TRUE(answered.has_value()) << "the server kept the connection open";
        }
        EXPECT_EQ(logged(), expected + "\n");
        // The other simulator is still served, with its own values.
        ++served;
        EXPECT_EQ(bystander->call(1000 + served, served), "");
    }

    vindar::test::vindarHostC vindar;
    std::unique_ptr<vindar::test::plusOneClientC> bystander;
    int served = 0;
};

wireBytesC functionRegistration(std::int32_t id, const std::string& name, std::vector<std::int32_t> outs,
                            std::vector<std::int32_t> ins) {
    wireBytesC w;
    w.u8(vindar::registerFunction).i32(id).text(name).i8(0).u16(static_cast<std::uint16_t>(outs.size()));
    for (std::int32_t i : outs) w.i32(i);
    w.u16(static_cast<std::uint16_t>(ins.size()));
    for (std::int32_t i : ins) w.i32(i);
    return w;
}

TEST_F(HostileConversations, AnnouncedSizesEndOnlyTheirOwnConnectionWithAClearText) {
    struct hostileCase {
        const char* what;
        wireBytesC bytes;
        bool drop;  // the peer vanishes right after sending
        std::string expected;
    };
    const std::string tooLong = " bytes is longer than the 1048576 bytes allowed";
    const wireBytesC f1 = functionRegistration(1, "plusone", {}, {});
    std::vector<hostileCase> cases;
    cases.push_back({"function name of 0xFFFFFFFF bytes", wireBytesC().u8(vindar::registerFunction).i32(1).u32(0xFFFFFFFF).raw("ab", 2), false,
                     "Function name of 4294967295" + tooLong});
    cases.push_back({"function name of 1 MiB with 2 bytes behind it", wireBytesC().u8(vindar::registerFunction).i32(1).u32(1u << 20).raw("ab", 2),
                     true, closedByPeer});
    cases.push_back({"new name of 0xFFFFFFFF bytes", wireBytesC(f1).u8(vindar::renameFunction).i32(1).u32(0xFFFFFFFF), false,
                     "Function name of 4294967295" + tooLong});
    cases.push_back({"one-call name of 0xFFFFFFFF bytes", wireBytesC(f1).u8(vindar::callFunctionAs).i32(1).time(7).u32(0xFFFFFFFF), false,
                     "Function name of 4294967295" + tooLong});
    cases.push_back({"path name of 0xFFFFFFFF bytes", wireBytesC().u8(vindar::registerStdLogic).i32(1).u32(0xFFFFFFFF).raw("x", 1), false,
                     "Port definition error: a path name of 4294967295" + tooLong});
    cases.push_back({"label of 0xFFFFFFFF bytes",
                     wireBytesC().u8(vindar::registerEnum32).i32(1).text("e").i32(0).i32(1).i32(0).u32(0xFFFFFFFF), false,
                     "Port definition error: a label of 4294967295" + tooLong});
    cases.push_back({"out-port count 65535 with nothing behind it", wireBytesC().u8(vindar::registerFunction).i32(1).text("f").i8(0).u16(65535),
                     true, closedByPeer});
    cases.push_back({"in-port count 65535 with two ids behind it",
                     wireBytesC().u8(vindar::registerFunction).i32(1).text("f").i8(0).u16(0).u16(65535).i32(1).i32(2), true, closedByPeer});
    cases.push_back({"dimension count 65535 with nothing behind it", wireBytesC().u8(vindar::registerStdLogic).i32(1).text("v").u16(65535),
                     true, closedByPeer});
    cases.push_back({"a negative dimension", wireBytesC().u8(vindar::registerStdLogic).i32(1).text("top/v").dims({4, -1}), false,
                     "Port definition error: top/v has the negative dimension -1"});
    cases.push_back({"dimensions whose product wraps 32 bits",
                     wireBytesC().u8(vindar::registerInteger).i32(1).text("top/w").i32(0).i32(1).dims({65536, 65536, 1}), false,
                     "Port definition error: top/w needs more than the 1073741824 bytes of values that a port may have"});
    cases.push_back({"dimensions whose product wraps 64 bits",
                     wireBytesC().u8(vindar::registerReal).i32(1).text("top/w").dims({2147483647, 2147483647, 2147483647, 8}), false,
                     "Port definition error: top/w needs more than the 1073741824 bytes of values that a port may have"});
    cases.push_back({"a zero dimension beside huge ones (an empty port) then a value",
                     wireBytesC().u8(vindar::registerReal).i32(1).text("z").dims({2147483647, 0, 2147483647}).u8(vindar::portValue).i32(1).u8(1),
                     false, "Communications Fault (preamble)!"});
    cases.push_back({"1 GiB of reals announced, 16 bytes sent",
                     wireBytesC().u8(vindar::registerReal).i32(1).text("big").dims({1 << 27}).u8(vindar::portValue).i32(1).f64(1).f64(2), true,
                     closedByPeer});
    cases.push_back({"enum32 announcing 2^31 labels",
                     wireBytesC().u8(vindar::registerEnum32).i32(1).text("top/e").i32(0).i32(2147483647).i32(0).text("a"), false,
                     "Enum definition error: top/e announces 2147483648 labels, more than the 65536 a type may have"});
    cases.push_back({"enum32 announcing 2^32 labels",
                     wireBytesC().u8(vindar::registerEnum32).i32(1).text("top/e").i32(-2147483647 - 1).i32(2147483647).i32(0), false,
                     "Enum definition error: top/e announces 4294967296 labels, more than the 65536 a type may have"});
    // High byte 0 stands for 256: 257 labels are read, so what follows the three real ones (the
    // dimension count and a call) is taken for labels, and the first length read from it is absurd.
    cases.push_back({"enum8 with high byte 0 and three labels",
                     wireBytesC().u8(vindar::registerEnum8).i32(1).text("top/e8").u8(0).u8(0).u8(0).text("a").text("b").text("c").dims({})
                         .u8(vindar::callFunction).i32(1).time(10),
                     false, "Port definition error: a label of 17039360" + tooLong});
    cases.push_back({"enum8 with high byte 0 and three labels, then gone",
                     wireBytesC().u8(vindar::registerEnum8).i32(1).text("top/e8").u8(0).u8(0).u8(0).text("a").text("b").text("c"), true,
                     closedByPeer});
    // Zelmar takes field names as C texts: a NUL would make the name empty or another port's.
    for (const std::string& leaf : {std::string("\0x", 2), std::string("a\0x", 3)}) {
        cases.push_back({"a NUL byte in an out port's leaf name",
                         wireBytesC().u8(vindar::registerStdLogic).i32(1).text("tb/a").dims({}).u8(vindar::registerStdLogic).i32(2).text("tb/" + leaf).dims({})
                             .u8(vindar::portValue).i32(1).u8(3).u8(vindar::portValue).i32(2).u8(2).append(functionRegistration(1, "plusone", {1, 2}, {}))
                             .u8(vindar::callFunction).i32(1).time(1),
                         false, "Out port 2 of function 'plusone' has a NUL byte in its leaf name, which cannot name a field"});
    }
    // A port that the simulator announces at 1 GiB and never sends, driven by a function: the
    // returned value has the wrong size, which must be found before 1 GiB is set aside for it.
    cases.push_back({"1 GiB port driven by a function before any value came",
                     wireBytesC().u8(vindar::registerReal).i32(1).text("big").dims({1 << 27}).append(functionRegistration(1, "drivebig", {}, {1}))
                         .u8(vindar::callFunction).i32(1).time(1),
                     false, "Return Array is incompatible, total size is different"});

    resetPeak();
    const long before = peakKiB();
    for (const hostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        converse(c.bytes.bytes, c.drop, c.expected);
    }
    const long peakGrowthKiB = peakKiB() - before;
    std::printf("peak resident growth over the hostile table: %ld KiB\n", peakGrowthKiB);
    // Announcing is free: the whole table may cost what it sent plus the fixed bounds of one
    // message (a 1 MiB name, 256 KiB of ids or dimensions), never what it announced.
    if (residentSizesMeanSomething) {
        EXPECT_LT(peakGrowthKiB, 16 * 1024);
    }
}

// An enumeration shows each element as a row as wide as its longest label: a few hundred kilobytes
// of definition and values could ask Zelmar for gigabytes. The rows are counted against the
// connection's bound before any is made, one port alone or several together.
TEST_F(HostileConversations, EnumerationLabelRowsAreBoundedPerConnection) {
    vindar.host.defineFunction("sink", [](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        for (int i = 0; i < nlhs; ++i) plhs[i] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const std::string longLabel(4096, 'x');
    // One-byte values, one of them naming the long label, then a call that shows them all.
    auto enumArray = [&](std::int32_t id, std::int32_t elements) {
        wireBytesC w;
        w.u8(vindar::registerEnum8).i32(id).text("top/e" + std::to_string(id)).u8(0).u8(1).u8(0).text("a").text(longLabel).dims({elements});
        w.u8(vindar::portValue).i32(id);
        std::vector<std::uint8_t> values(static_cast<std::size_t>(elements), 1);
        return w.raw(values.data(), values.size());
    };
    auto called = [](wireBytesC w, std::vector<std::int32_t> ids) {
        return w.append(functionRegistration(1, "sink", ids, {})).u8(vindar::callFunction).i32(1).time(1);
    };
    const std::string bound = " bytes of label rows in Zelmar, and the enumeration ports of one connection may have "
                              "268435456 bytes in all (";
    const std::uint64_t row = 128 + 2 * 4096;
    struct rowCase {
        const char* what;
        wireBytesC bytes;
        std::string expected;
    };
    std::vector<rowCase> cases;
    cases.push_back({"one port of 2^15 elements with a 4096-character label", called(enumArray(1, 1 << 15), {1}),
                     "Enum definition error: top/e1 needs " + std::to_string(row << 15) + bound + "0 taken already)"});
    // Three fit; the fourth would take the connection past the bound.
    wireBytesC four;
    for (std::int32_t id = 1; id <= 4; ++id) four.append(enumArray(id, 1 << 13));
    cases.push_back({"four ports of 2^13 elements each", called(four, {1, 2, 3, 4}),
                     "Enum definition error: top/e4 needs " + std::to_string(row << 13) + bound +
                         std::to_string(3 * (row << 13)) + " taken already)"});

    resetPeak();
    const long before = peakKiB();
    for (const rowCase& c : cases) {
        SCOPED_TRACE(c.what);
        converse(c.bytes.bytes, false, c.expected);
    }
    const long peakGrowthKiB = peakKiB() - before;
    std::printf("peak resident growth over the label-row cases: %ld KiB\n", peakGrowthKiB);
    if (residentSizesMeanSomething) {
        EXPECT_LT(peakGrowthKiB, 16 * 1024);
    }
}

// Each connection within its own bound, many of them together could still take the host's memory:
// the rows of all connections share the host's budget (here 1 MiB, by the start option). The
// connection that would pass it ends with the reason, the others go on, and rows come back to the
// budget when their connection ends.
TEST(HostileConversationsTogether, EnumerationLabelRowsAreBoundedAcrossConnections) {
    vindar::test::vindarHostC vindar;
    vindar.host.defineFunction("sink", [](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        for (int i = 0; i < nlhs; ++i) plhs[i] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    ASSERT_NE(vindar.startSocketServer("'socket', 0, 'labelmemory', 1"), 0);
    const std::uint64_t rows = 64 * (128 + 2 * 4096);  // 64 elements, a 4096-character label
    // Registers the enumeration port and calls a function that shows it; "" when the call came back.
    auto showRows = [](tresso::serverConnectionC& sim) -> std::string {
        sim.registerEnum8(1, "top/e", 0, 1, {"a", std::string(4096, 'x')}, {64});
        sim.portIndices(1, std::vector<std::int32_t>(64, 1));
        sim.registerFunction(1, "sink", 0, {1}, {});
        sim.call(1, 1);
        try {
            sim.readReply(20s);
            return "";
        } catch (const std::string& text) {
            return text;
        }
    };
    auto first = vindar.connect();
    ASSERT_EQ(showRows(*first), "");
    auto second = vindar.connect();
    EXPECT_NE(showRows(*second), "");  // its connection ended
    ASSERT_TRUE(vindar.waitConnections(1));
    // The status shows a logged error once; the wait may have taken it already.
    const std::string status = vindar.swallowedLog + vindar.run("vindar('status')").printed;
    EXPECT_NE(status.find("Enum definition error: top/e needs " + std::to_string(rows) +
                          " bytes of label rows in Zelmar, and the enumeration ports of all connections together "
                          "may have 1048576 bytes (" + std::to_string(rows) +
                          " taken already; the start option 'labelmemory' sets it)"),
              std::string::npos)
        << status;
    // The first goes on; once it has gone, its rows are free for the next.
    first->call(1, 2);
    EXPECT_EQ(first->readReply(20s).status, tresso::replyStatus::noNextTime);
    first.reset();
    ASSERT_TRUE(vindar.waitConnections(0));
    auto third = vindar.connect();
    EXPECT_EQ(showRows(*third), "");
}

// A valid conversation cut off after every byte, the peer gone at once: each cut ends its own
// connection with the closed-connection text (a cut just after a whole call sees the reply first).
TEST_F(HostileConversations, AConversationCutOffAtEveryByteEndsCleanly) {
    wireBytesC all;
    all.u8(vindar::registerStdLogic).i32(1).text("tb/sl").dims({2, 3});
    all.u8(vindar::registerReal).i32(2).text("tb/r").dims({});
    all.u8(vindar::registerInteger).i32(3).text("tb/i").i32(-8).i32(7).dims({});
    all.u8(vindar::registerTime).i32(4).i8(-9).text("tb/t").dims({});
    all.u8(vindar::registerCharLiteral).i32(5).text("tb/c").u8(0).u8(1).u8(0).raw("ab", 2).dims({});
    all.u8(vindar::registerEnum8).i32(6).text("tb/e8").u8(0).u8(1).u8(0).text("lo").text("hi").dims({});
    all.u8(vindar::registerEnum32).i32(7).text("tb/e32").i32(0).i32(1).i32(0).text("no").text("yes").dims({});
    all.u8(vindar::portValue).i32(1).raw("\x02\x03\x02\x03\x02\x03", 6);
    all.append(functionRegistration(9, "plusone", {1, 2}, {3}));
    all.u8(vindar::renameFunction).i32(9).text("plusone");
    all.u8(vindar::portValue).i32(3).i32(5);

    int cuts = 0;
    for (std::size_t n = 1; n < all.bytes.size(); ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " bytes");
        std::vector<std::uint8_t> head(all.bytes.begin(), all.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        auto hostile = vindar.connect();
        hostile->sendRaw(head);
        hostile->flush();
        hostile->close();
        ASSERT_TRUE(vindar.waitConnections(1));
        ASSERT_EQ(logged(), closedByPeer + "\n");
        ++cuts;
    }
    EXPECT_EQ(bystander->call(-5, 3), "");
    std::printf("%d cuts, each ended cleanly\n", cuts);
}

// The handshake itself cut off after every byte.
TEST_F(HostileConversations, AHandshakeCutOffAtEveryByteEndsCleanly) {
    const std::uint8_t hello[] = {vindar::greetingCode, vindar::handshakeIdentification[0],
                                  vindar::handshakeIdentification[1], vindar::handshakeIdentification[2],
                                  vindar::handshakeVersionMajor, vindar::handshakeVersionMinor};
    for (std::size_t n = 0; n <= sizeof hello; ++n) {
        SCOPED_TRACE(n);
        win32::SOCKET s = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
        win32::sockaddr_in where{};
        where.sin_family = win32::AF_INET;
        where.sin_port = win32::htons(vindar.port);
        where.sin_addr.s_addr = win32::htonl(win32::INADDR_LOOPBACK);
        ASSERT_EQ(win32::connect(s, reinterpret_cast<win32::sockaddr*>(&where), sizeof where), 0);
        vindar::test::sendAll(s, std::vector<std::uint8_t>(hello, hello + n));
        vindar::test::shutdownSend(s);
        EXPECT_TRUE(vindar::test::readToEnd(s).empty());
        win32::closesocket(s);
        ASSERT_TRUE(vindar.waitConnections(1));
        EXPECT_EQ(logged(), "Connection attempt by an unexpected client - connection closed\n\n");
    }
    EXPECT_EQ(bystander->call(7, 4), "");
}

// A port listed tens of thousands of times in one function, as out port and as in port at once: the
// repeats cost one pass at registration, never a pass per repeat on Zelmar's thread, so every call
// (the first, which builds the port information, and the later ones, which convert the values)
// comes back within a bound that a square-time walk over the lists overruns many times over: all
// calls of a case share five seconds, which the walk used to take for one call.
TEST_F(HostileConversations, APortListedTensOfThousandsOfTimesCostsOnePassPerCall) {
    // Gives the ports back as they came: every out port that is also an in port is driven with its
    // own value, so the call converts each listed port both ways.
    vindar.host.defineFunction("echo", [](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        plhs[0] = zxCreateSharedDataCopy(prhs[0]);
        if (nlhs >= 2) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    struct listedCase {
        const char* what;
        std::function<void(tresso::serverConnectionC&)> registerPort;
        std::function<void(tresso::serverConnectionC&, int)> sendValue;
        std::function<std::string(const tresso::portValueC&, int)> check;
    };
    constexpr int wide = 65536;
    const std::vector<listedCase> cases = {
        {"a std_logic scalar",
         [](tresso::serverConnectionC& c) { c.registerStdLogic(1, "top/s"); },
         [](tresso::serverConnectionC& c, int call) { c.portStdLogic(1, call % 2 == 0 ? "1" : "0"); },
         [](const tresso::portValueC& v, int call) {
             return v.stdLogic() == (call % 2 == 0 ? "1" : "0") ? "" : "came back as " + v.stdLogic();
         }},
        {"an integer port of 65536 elements",
         [](tresso::serverConnectionC& c) { c.registerInteger(1, "top/w", -1000000, 1000000, {wide}); },
         [](tresso::serverConnectionC& c, int call) {
             std::vector<std::int32_t> values(wide);
             for (int i = 0; i < wide; ++i) values[static_cast<std::size_t>(i)] = i - call;
             c.portIntegers(1, values);
         },
         [](const tresso::portValueC& v, int call) {
             const std::vector<std::int32_t> got = v.integers();
             if (got.size() != static_cast<std::size_t>(wide)) return std::string("came back with the wrong count");
             for (int i = 0; i < wide; ++i)
                 if (got[static_cast<std::size_t>(i)] != i - call) return "element " + std::to_string(i) + " differs";
             return std::string();
         }},
    };
    const std::vector<std::int32_t> repeated(65535, 1);
    for (const listedCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<tresso::serverConnectionC> sim = vindar.connect();
        c.registerPort(*sim);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Two functions of the same lists: each record builds its own port information.
        for (std::int32_t function : {1, 2}) {
            sim->registerFunction(function, "echo", 0, repeated, repeated);
            for (int call = 0; call < 2; ++call) {
                SCOPED_TRACE("function " + std::to_string(function) + ", call " + std::to_string(call));
                c.sendValue(*sim, call);
                sim->call(function, call + 1);
                tresso::callReplyC reply;
                try {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    reply = sim->readReply(std::max(left, std::chrono::milliseconds(1)));
                } catch (const std::string& text) {
                    FAIL() << text;
                }
                ASSERT_EQ(reply.status, tresso::replyStatus::noNextTime) << reply.errorText;
                // The port goes back once, however often it is listed.
                ASSERT_EQ(reply.values.size(), 1u);
                EXPECT_EQ(c.check(reply.values[0], call), "");
            }
        }
    }
    EXPECT_EQ(bystander->call(11, 5), "");
}

// As many distinct ports as a list can name, driven in the reverse order of the function's output
// fields: no port is found at its own position, and the lookup by name must not walk every field
// for every port. The first call also builds the port information; the second is only the lookup and
// the conversions, which a walk per port made take tens of seconds, and it has to come back within
// fifteen.
TEST_F(HostileConversations, InPortsListedAgainstTheOutputsOrderAreFoundWithoutAWalkPerPort) {
    vindar.host.defineFunction("echo", [](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        plhs[0] = zxCreateSharedDataCopy(prhs[0]);
        if (nlhs >= 2) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    // ThreadSanitizer makes every step of 65535 ports so slow that the run alone outlasts the test's
    // time; a quarter of them still shows there that the threads meet soundly. The square walk is
    // caught by the plain and AddressSanitizer runs.
    constexpr int ports =
#if defined(__SANITIZE_THREAD__)
        16384;
#else
        65535;
#endif
    std::unique_ptr<tresso::serverConnectionC> sim = vindar.connect();
    std::vector<std::int32_t> outs, ins;
    for (int k = 0; k < ports; ++k) {
        sim->registerStdLogic(k, "top/p" + std::to_string(k));
        sim->portStdLogic(k, k % 2 == 0 ? "1" : "Z");
        outs.push_back(k);
        ins.push_back(ports - 1 - k);
        // Sent in parts: the client's copy area grows to exactly what it holds.
        if (k % 1024 == 1023) sim->flush();
    }
    sim->registerFunction(1, "echo", 0, outs, ins);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        sim->call(1, call + 1);
        tresso::callReplyC reply;
        try {
            reply = sim->readReply(call == 0 ? std::chrono::seconds(120) : std::chrono::seconds(15));
        } catch (const std::string& text) {
            FAIL() << text;
        }
        ASSERT_EQ(reply.status, tresso::replyStatus::noNextTime) << reply.errorText;
        ASSERT_EQ(reply.values.size(), static_cast<std::size_t>(ports));
        // In the order of the in-port list, each with its own value.
        for (int k = 0; k < ports; ++k) {
            const int id = ports - 1 - k;
            ASSERT_EQ(reply.values[static_cast<std::size_t>(k)].id, id);
            ASSERT_EQ(reply.values[static_cast<std::size_t>(k)].stdLogic(), id % 2 == 0 ? "1" : "Z");
        }
    }
    EXPECT_EQ(bystander->call(12, 6), "");
}

}  // namespace
