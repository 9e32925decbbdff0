// socket_server_failures_test.cpp: socketServerC when its listening socket or its manager fails.
#include "server/socket_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/server_connection.h"
#include "host/embedding.h"
#include "hostthread/z_thread_mgr.h"
#include "server/server_state.h"
#include "support/socket_pair.h"

namespace {

using namespace std::chrono_literals;

// The server class itself, linked into the test program, on a real host thread: the failures shown
// here cannot be provoked through the vindar command.
class SocketServerFailures : public ::testing::Test {
protected:
    SocketServerFailures() {
        win32::WSADATA data;
        win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
        vindar::serverState().errorLog.clear();
    }

    std::uint16_t portOf(vindar::socketServerC& server) { return static_cast<std::uint16_t>(server.listeningPort()); }

    zelmar::hostC host;
    vindar::zThreadMgrC manager;
};

TEST_F(SocketServerFailures, AListeningSocketClosedUnderTheServerIsReportedAndShutdownStillEnds) {
    vindar::socketServerC server(win32::htonl(win32::INADDR_LOOPBACK), 0, false);
    server.start();
    // Someone else closes the server's socket: the listener's accept fails for good.
    ASSERT_EQ(win32::closesocket(server.serverSocket), 0);
    ASSERT_EQ(win32::WaitForSingleObject(server.listenerThread, 10000), win32::WAIT_OBJECT_0);
    EXPECT_EQ(vindar::serverState().errorLog.take(),
              "Parent Thread Failed:  Sock Failure ID =10038 Socket operation on non-socket\n");

    // The shutdown cannot close the socket either; the listener is gone, so it ends, and says why.
    server.shutdown();
    EXPECT_FALSE(server.stopping);
    EXPECT_EQ(server.serverSocket, win32::INVALID_SOCKET);
    EXPECT_EQ(vindar::serverState().errorLog.take(),
              "FAILED to shutdown and close server : Sock Failure ID =10038 Socket operation on non-socket\n");
    // A second shutdown finds nothing left to do.
    server.shutdown();
    EXPECT_EQ(vindar::serverState().errorLog.take(), "");
}

TEST_F(SocketServerFailures, AManagerThatCannotStartIsLoggedAndSimulatorsAreStillServed) {
    // A manager already running makes the listener's start of it fail.
    vindar::zThreadMgrC::start();
    {
        vindar::socketServerC server(win32::htonl(win32::INADDR_LOOPBACK), 0, false);
        server.start();
        ASSERT_TRUE(vindar::test::waitUntil([] { return vindar::serverState().socketConnections.count() == 0; }));
        auto client = tresso::serverConnectionC::connect("127.0.0.1", portOf(server));
        ASSERT_TRUE(vindar::test::waitUntil([&] { return server.connectionCount() == 1; }));
        EXPECT_EQ(vindar::serverState().errorLog.take(), "zThreadMgrC::start: already started");
        server.shutdown();
        EXPECT_TRUE(client->readUntilClosed(10s).has_value());
    }
    // The listener left alone the manager that it had not started.
    vindar::zThreadMgrC::shutdown();
}

}  // namespace
