// socket_server_test.cpp: the socket server through the real module and host, with real clients.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock2.h"
#include "support/host_values.h"
#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "support/zelmar_process.h"
#include "zelmar.h"

namespace {

using namespace std::chrono_literals;
using vindar::test::fieldText;
using vindar::test::vindarHostC;

const std::string closedByPeer = "Socket connection was closed by the other side";
const std::string preambleFault = "Communications Fault (preamble)!";

// The plural follows n, so statusLine(5000, 1) ends in "with 1 connection" and statusLine(5000, 0)
// in "with 0 connections". Tests compare the whole printed text with it, so an extra logged-error
// line after the status also makes them fail.
std::string statusLine(std::uint16_t port, int n) {
    return "Vindar socket server is running on port " + std::to_string(port) + " with " + std::to_string(n) +
           " connection" + (n == 1 ? "" : "s") + "\n";
}

// Waits for the server to end the connection; true when it did in time.
bool endedByServer(tresso::serverConnectionC& client) {
    try {
        // What the server sent before closing does not matter here; only an empty optional, when
        // the 10 s run out, counts as false.
        return client.readUntilClosed(10s).has_value();
    } catch (const std::string&) {
        return true;  // a reset is an end too
    }
}

// gtest builds the fixture anew for each test, so each one has its own vindarHostC with its own
// port and swallowedLog.
class SocketServer : public ::testing::Test {
protected:
    SocketServer() {
        win32::WSADATA data;
        // Some tests open sockets of their own, and Winsock has to be started in the process
        // before the first of them.
        win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
    }

    // What "STATUS" prints after its status line: the logged error, or nothing.
    std::string loggedByStatus() {
        // A status request takes the logged text as it prints it, so a second call answers
        // nothing. A test that first waits with waitConnections has to look in vindar.swallowedLog
        // too, because that wait sends status requests of its own.
        const zelmar::resultC status = vindar.run("vindar('status')");
        EXPECT_TRUE(status.ok) << status.errorText;
        const std::string marker = "Server Error (Logged) = ";
        const std::size_t at = status.printed.find(marker);
        // The marker has 24 characters. Without the npos check, npos + 24 would wrap round to 23,
        // and the tail of an ordinary status line would come back as a logged error. The newline
        // that ends the text is kept.
        return at == std::string::npos ? std::string() : status.printed.substr(at + marker.size());
    }

    vindarHostC vindar;
};

TEST_F(SocketServer, PortZeroShowsTheChosenPortWithZeroOneAndTwoConnections) {
    const std::uint16_t port = vindar.startSocketServer();
    ASSERT_NE(port, 0);
    // The vector keeps the clients alive from round to round; a client destroyed at the end of its
    // round would drop out of the count.
    std::vector<std::unique_ptr<tresso::serverConnectionC>> clients;
    for (int n = 0; n <= 2; ++n) {
        SCOPED_TRACE(n);
        if (n > 0) clients.push_back(vindar.connect());
        // The status below is matched exactly, so the count must have reached n before it is asked
        // for.
        ASSERT_TRUE(vindar.waitConnections(n));
        const zelmar::resultC status = vindar.run("s = vindar('status');");
        ASSERT_TRUE(status.ok) << status.errorText;
        EXPECT_EQ(status.printed, statusLine(port, n));
        // The variable is read on the host thread. An ASSERT that fails in here leaves only the
        // lambda, and the loop goes on to the next n.
        vindar.host.runOnHost([&] {
            const zxArray* s = zelmar::hostC::variable("s");
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(zxIsStruct(s));
            EXPECT_EQ(zxGetNumberOfFields(s), 3);
            EXPECT_EQ(fieldText(s, "comm"), "sockets");
            EXPECT_EQ(zxGetScalar(zxGetField(s, 0, "connections")), n);
            // The port is a text in ipc_id, while connections above is a number.
            EXPECT_EQ(fieldText(s, "ipc_id"), std::to_string(port));
        });
    }
}

TEST_F(SocketServer, BindFailsWhenPortInUseAndLeavesNoServer) {
    // Held by a listening socket on all interfaces, as another program's server would hold it.
    win32::SOCKET blocker = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
    win32::sockaddr_in where;
    // The zeroed address means port 0 on all interfaces, so the system picks a free port and
    // getsockname below tells which.
    std::memset(&where, 0, sizeof where);
    where.sin_family = win32::AF_INET;
    ASSERT_EQ(win32::bind(blocker, reinterpret_cast<win32::sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(win32::listen(blocker, 1), 0);
    int length = sizeof where;
    ASSERT_EQ(win32::getsockname(blocker, reinterpret_cast<win32::sockaddr*>(&where), &length), 0);
    const int port = win32::ntohs(where.sin_port);

    const zelmar::resultC started = vindar.run("vindar('socket', " + std::to_string(port) + ")");
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.errorId, "DuvUzarad");
    EXPECT_EQ(started.errorText, "bind() failed: Sock Failure ID =10048 Address already in use\n");
    // Status and stop must agree that no server is left: status says so, and stop only warns
    // instead of failing.
    EXPECT_EQ(vindar.run("vindar('status')").printed, "Vindar is NOT running\n");
    EXPECT_EQ(vindar.run("vindar('stop')").warnings, "Warning: Vindar server was not running.\n");
    // This listening socket never accepted a connection, so closing it frees the port at once for
    // the retry on the same number.
    win32::closesocket(blocker);

    // Nothing of the failed attempt is left in the way of the next one.
    const zelmar::resultC retried = vindar.run("vindar('socket', " + std::to_string(port) + ")");
    EXPECT_TRUE(retried.ok) << retried.errorText;
}

TEST_F(SocketServer, StatusShowsACloseRequestOnceAndNotAgain) {
    const std::uint16_t port = vindar.startSocketServer();
    auto client = vindar.connect();
    client->remoteShutdown();
    // The end of the connection is awaited first, so that the close request has been handled
    // before the log is looked at.
    ASSERT_TRUE(endedByServer(*client));
    ASSERT_TRUE(vindar.waitConnections(0));
    // Whatever the wait's own status requests took belongs to this test too.
    const std::string logged = vindar.swallowedLog + loggedByStatus();
    EXPECT_EQ(logged, "Remote Shutdown requested!\n");
    const zelmar::resultC again = vindar.run("vindar('status')");
    // Equality with the bare status line shows that no logged error follows it this time.
    EXPECT_EQ(again.printed, statusLine(port, 0));
}

using SocketSession = vindar::test::socketSessionTest;

TEST_F(SocketSession, ADroppedPeerLogsTheClosedConnectionText) {
    sim->close();
    // The text is logged before the connection leaves the count.
    ASSERT_TRUE(vindar.waitConnections(0));
    // Whichever status request took the text, the wait's or this one, it was there exactly once.
    vindar.connections();
    // swallowedLog gathers what each status request took, so a text logged twice would appear here
    // twice and fail the comparison.
    EXPECT_EQ(vindar.swallowedLog, closedByPeer + "\n");
}

TEST_F(SocketServer, TwoConnectionsEndingWithoutAStatusLeaveOnlyTheSecondText) {
    vindar.startSocketServer();
    auto first = vindar.connect();
    auto second = vindar.connect();
    first->remoteShutdown();
    // The first connection must be over before the second one fails, or the order of the two texts
    // would be open. waitConnections would not do here: its status requests would take the first
    // text and leave nothing for the second to replace.
    ASSERT_TRUE(endedByServer(*first));
    const std::uint8_t unused[] = {1};
    second->sendRaw(unused);
    ASSERT_TRUE(endedByServer(*second));
    EXPECT_EQ(loggedByStatus(), preambleFault + "\n");
    EXPECT_EQ(loggedByStatus(), "");
}

TEST_F(SocketServer, AFailedHandshakeIsLoggedAndTheConnectionRemoved) {
    const std::uint16_t port = vindar.startSocketServer();
    // A bare socket is used because the client library would carry out the proper handshake.
    win32::SOCKET stranger = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
    win32::sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = win32::AF_INET;
    where.sin_port = win32::htons(port);
    where.sin_addr.s_addr = win32::htonl(win32::INADDR_LOOPBACK);
    ASSERT_EQ(win32::connect(stranger, reinterpret_cast<win32::sockaddr*>(&where), sizeof where), 0);
    vindar::test::sendAll(stranger, {'G', 'E', 'T', ' ', '/'});
    // The server answers a stranger nothing and closes.
    EXPECT_TRUE(vindar::test::readToEnd(stranger).empty());
    win32::closesocket(stranger);
    // This text is followed by two newlines, where the other logged texts in these tests end in
    // one.
    EXPECT_EQ(loggedByStatus(), "Connection attempt by an unexpected client - connection closed\n\n");
    EXPECT_TRUE(vindar.waitConnections(0));
}

TEST_F(SocketServer, UnusedCodesEndTheConnectionHavingReadNothingMore) {
    vindar.startSocketServer();
    for (int code : {1, 6, 9, 14, 15, 19, 24, 26, 255}) {
        SCOPED_TRACE(code);
        // Each code ends its connection, so every round needs a new client.
        auto client = vindar.connect();
        // A close request right behind the code: had the server read on, it would log that instead.
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(code), 0};
        client->sendRaw(bytes);
        const auto answered = client->readUntilClosed(10s);
        ASSERT_TRUE(answered.has_value());
        // The server must close without sending a single byte in answer to the code.
        EXPECT_TRUE(answered->empty());
        EXPECT_EQ(loggedByStatus(), preambleFault + "\n");
    }
}

TEST_F(SocketServer, StaleIdsForRenameCallAndPortValueEndTheConnection) {
    vindar.startSocketServer();
    struct staleCase {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*send)(tresso::serverConnectionC&);
        std::string text;
    };
    const std::vector<staleCase> cases = {
        {"rename", [](tresso::serverConnectionC& c) { c.renameFunction(99, "f"); }, "Client has a stale function cache"},
        {"call", [](tresso::serverConnectionC& c) { c.call(99, 0); }, "Client has a stale function cache"},
        {"port value",
         [](tresso::serverConnectionC& c) {
             const std::uint8_t value[] = {1};
             c.portValue(99, value);
         },
         "Client has a stale signal cache"},
    };
    for (const staleCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = vindar.connect();
        // Signal 1 and function 1 are registered first, so id 99 is looked up among real entries
        // and not in empty caches.
        client->registerStdLogic(1, "/top/clk");
        client->registerFunction(1, "f", -9, {}, {});
        c.send(*client);
        ASSERT_TRUE(endedByServer(*client));
        EXPECT_EQ(loggedByStatus(), c.text + "\n");
    }
}

TEST_F(SocketServer, StopClosesEveryLiveConnectionAndLeavesNothingLogged) {
    vindar.startSocketServer();
    std::vector<std::unique_ptr<tresso::serverConnectionC>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(vindar.connect());
    // All three must be counted before the stop, so that it has three live connections to close.
    ASSERT_TRUE(vindar.waitConnections(3));

    const zelmar::resultC stopped = vindar.run("vindar('stop')");
    ASSERT_TRUE(stopped.ok) << stopped.errorText;
    EXPECT_EQ(stopped.printed, "Vindar server was shutdown\n");
    for (auto& client : clients) EXPECT_TRUE(endedByServer(*client));
    // Connections closed by the shutdown log nothing, early or late.
    EXPECT_EQ(loggedByStatus(), "");

    // The connection set outlives the server: a new one starts from 0.
    const std::uint16_t port = vindar.startSocketServer();
    // Status is asked before any client connects, so a connection left over from the stopped
    // server would show as a count above 0.
    EXPECT_EQ(vindar.connections(), 0);
    EXPECT_EQ(vindar.run("vindar('status')").printed, statusLine(port, 0));
}

TEST_F(SocketServer, AConnectionArrivingDuringShutdownIsClosedAtOnce) {
    vindar.startSocketServer();
    // Enough connections that the shutdown, 10 ms between two closes, is still going when the
    // first one is seen closed.
    std::vector<std::unique_ptr<tresso::serverConnectionC>> clients;
    // With 10 ms between closes, ten connections keep the shutdown busy for at least 90 ms, which
    // is the time the newcomer has to arrive in.
    for (int i = 0; i < 10; ++i) clients.push_back(vindar.connect());
    ASSERT_TRUE(vindar.waitConnections(10));

    std::promise<std::string> late;
    // The stop command blocks the test thread until the server is down, so the newcomer needs a
    // thread of its own. Until the join, only that thread touches the clients.
    std::thread arriving([&] {
        // Whichever connection is closed first, the shutdown is under way once it is.
        for (auto& client : clients) {
            if (endedByServer(*client)) break;
        }
        try {
            // A connection that is refused or closed too early is expected to throw a text, so
            // reaching the next line means that the newcomer was let in.
            auto newcomer = vindar.connect();
            late.set_value("connected and served");
        } catch (const std::string& text) {
            late.set_value("refused: " + text);
        }
    });
    const zelmar::resultC stopped = vindar.run("vindar('stop')");
    arriving.join();
    EXPECT_TRUE(stopped.ok) << stopped.errorText;
    const std::string outcome = late.get_future().get();
    // rfind from position 0 tests for a prefix; the reason after "refused: " may differ with the
    // moment of arrival.
    EXPECT_EQ(outcome.rfind("refused: ", 0), 0u) << outcome;
    EXPECT_EQ(vindar.run("vindar('status')").printed, "Vindar is NOT running\n");
}

TEST_F(SocketServer, ANewStartReplacesARunningServerWithItsWarning) {
    const std::uint16_t first = vindar.startSocketServer();
    auto client = vindar.connect();
    ASSERT_TRUE(vindar.waitConnections(1));
    const zelmar::resultC replaced = vindar.run("vindar('socket', 0)");
    ASSERT_TRUE(replaced.ok) << replaced.errorText;
    EXPECT_EQ(replaced.warnings,
              "Warning: Existing Vindar server shutting down (only one server is allowed per instance of Zelmar)\n");
    const std::uint16_t second = vindar::test::portOfStatusLine(replaced.printed);
    EXPECT_EQ(replaced.printed, statusLine(second, 0));
    EXPECT_NE(second, first);
    EXPECT_TRUE(endedByServer(*client));
    // This start went through run, not startSocketServer, so the port that connect() uses is set
    // by hand.
    vindar.port = second;
    auto fresh = vindar.connect();
    EXPECT_TRUE(vindar.waitConnections(1));
}

TEST_F(SocketServer, TheTimeOptionReachesEveryClientObject) {
    // Written on the host thread and read here. -1 means that the function has not run, -2 that it
    // ran without a time argument.
    std::atomic<int> lastClass{-1};
    vindar.host.defineFunction("timekind", [&](int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        lastClass = nrhs >= 2 ? static_cast<int>(zxGetClassID(prhs[1])) : -2;
        // Each requested output gets an empty array, which is why the reply below carries no next
        // time.
        for (int i = 0; i < nlhs; ++i) plhs[i] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    struct timeCase {
        const char* arguments;
        int timeClass;
    };
    // The cases cover the default, int64, and the time option placed before the socket option.
    for (const timeCase& t : {timeCase{"'socket', 0", zxDOUBLE_CLASS}, timeCase{"'socket', 0, 'time', 'int64'", zxINT64_CLASS},
                              timeCase{"'time', 'SEC', 'socket', 0", zxDOUBLE_CLASS}}) {
        SCOPED_TRACE(t.arguments);
        vindar.startSocketServer(t.arguments);
        // The second client shows that the option belongs to the server and is not used up by its
        // first connection.
        for (int i = 0; i < 2; ++i) {
            auto client = vindar.connect();
            client->registerFunction(1, "timekind", -9, {}, {});
            // Reset before each call, so a class left by the previous client cannot pass for this
            // one's.
            lastClass = -1;
            client->call(1, 150);
            const tresso::callReplyC reply = client->readReply(10s);
            EXPECT_EQ(reply.status, tresso::replyStatus::noNextTime);
            // The reply has been read by now, so the function has already stored its class.
            EXPECT_EQ(lastClass.load(), t.timeClass);
        }
    }
}

TEST_F(SocketServer, ZelmarExitingWithLiveConnectionsEndsTheOrderlyWay) {
    vindar::test::zelmarProcessC other({"-e", "vindar('socket', 0)"});
    ASSERT_TRUE(other.readUntil(" connections\n")) << other.out() << other.err();
    const std::uint16_t port = vindar::test::portOfStatusLine(other.out());
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<tresso::serverConnectionC>> clients;
    // These clients dial the other process's port directly, since vindar.connect() goes to this
    // fixture's own server.
    for (int i = 0; i < 3; ++i) clients.push_back(tresso::serverConnectionC::connect("127.0.0.1", port));
    other.command("vindar('status')");
    ASSERT_TRUE(other.readUntil("with 3 connections\n")) << other.out();

    // The at-exit function closes them and waits for their threads before the module's objects go.
    EXPECT_EQ(other.finish(), 0) << other.err();
    // The exit code alone is not enough: a complaint printed while the process ends fails the test
    // too.
    EXPECT_EQ(other.err(), "");
    for (auto& client : clients) EXPECT_TRUE(endedByServer(*client));
}

}  // namespace
