// Tests of the socket wrappers: the error texts, the integer exceptions, and the sockets they make.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "support/loopback.h"
#include "transport/socket_wrappers.h"

namespace {

using namespace vindar;
using win32::SOCKET;

// Checks the texts built for socket and system errors, then the wrappers around the socket calls,
// using real loopback sockets. The text tests feed in codes directly or through the thread's last
// error and compare whole strings, blanks and line ends included. The wrapper tests provoke a
// failure by the state of the socket, such as a port in use or a handle already closed, and
// compare the error code carried by the exception. Rows with a null prefix show that the
// separating blank is left out along with the prefix, and code 10072 shows that a gap inside the
// table's range gives the unknown text.
TEST(SockErrorText, BuildsPrefixBlankIdCodeTextAndLineEnd) {
    struct row {
        const char* prefix;
        std::int32_t code;
        const char* expected;
    };
    const row rows[] = {
        {"Socket Receive Failed", 10054, "Socket Receive Failed Sock Failure ID =10054 Connection reset by peer\n"},
        // A prefix that ends in a blank still gets one more.
        {"socket() failed: ", 10024, "socket() failed:  Sock Failure ID =10024 Too many open sockets\n"},
        {"bind() failed:", 10048, "bind() failed: Sock Failure ID =10048 Address already in use\n"},
        {nullptr, 1, "Sock Failure ID =1 Unknown error\n"},
        {nullptr, 0, "Sock Failure ID =0 No error\n"},
        {nullptr, -10054, "Sock Failure ID =-10054 Unknown error\n"},
        {"", 10038, " Sock Failure ID =10038 Socket operation on non-socket\n"},
        {nullptr, 11004, "Sock Failure ID =11004 No host data of that type was found\n"},
        {nullptr, 10072, "Sock Failure ID =10072 Unknown error\n"},
    };
    for (const row& r : rows) EXPECT_EQ(sockErrorText(r.prefix, r.code), r.expected) << r.code;
}

// The strict comparison of neighbours proves ascending order, and the set names a repeated code
// directly. The checks of the first, last and 25th entries pin positions, so an entry added in one
// place and removed in another is noticed even though the count stays 50.
TEST(SockErrorText, TableHasFiftyDistinctCodesInOrder) {
    ASSERT_EQ(sockErrorTable.size(), 50u);
    std::set<std::int32_t> codes;
    for (std::size_t i = 0; i < sockErrorTable.size(); ++i) {
        EXPECT_TRUE(codes.insert(sockErrorTable[i].code).second);
        if (i > 0) {
            EXPECT_LT(sockErrorTable[i - 1].code, sockErrorTable[i].code);
        }
    }
    EXPECT_EQ(sockErrorTable.front().code, 0);
    EXPECT_EQ(sockErrorTable.back().code, 11004);
    EXPECT_STREQ(sockErrorTable[24].text, "Net connection reset");
}

TEST(SockErrorText, LastUsesTheThreadsWinSockError) {
    // The code is set once and read by two calls, so building the first text must leave the
    // thread's error as it was.
    win32::WSASetLastError(10061);
    EXPECT_EQ(sockErrorTextLast("Socket Send Failed"), "Socket Send Failed Sock Failure ID =10061 Connection refused\n");
    EXPECT_EQ(sockErrorTextLast(nullptr), "Sock Failure ID =10061 Connection refused\n");
}

TEST(ThrowLastSystemError, RaisesTheSystemTextWithItsLineEnd) {
    // Nothing that could change the thread's last error may come between setting it and the call
    // that turns it into a text.
    win32::SetLastError(win32::ERROR_PIPE_BUSY);
    try {
        throwLastSystemError();
        FAIL() << "returned";
    } catch (const std::string& message) {
        EXPECT_EQ(message, "Every instance of the pipe is busy.\r\n");
    }
    // For a code without a system message the fallback carries the number itself and ends in the
    // same carriage return and line feed.
    win32::SetLastError(424242);
    try {
        throwLastSystemError();
        FAIL() << "returned";
    } catch (const std::string& message) {
        EXPECT_EQ(message, "Unknown system error 424242\r\n");
    }
}

// Turns the outcome of a call into a number: the code of the socket error raised, or 0 if the call
// returned. Exceptions of other types pass through and fail the test.
template <class F>
std::int32_t codeRaisedBy(F f) {
    try {
        f();
    } catch (const vindar::failure::socketErrorC& failed) {
        return failed.code();
    }
    return 0;
}

class SocketWrappers : public loopback::winsockTest {};

TEST_F(SocketWrappers, CreateSocketAnswersAFreshUsableSocket) {
    SOCKET s = createSocket();
    ASSERT_NE(s, win32::INVALID_SOCKET);
    // Port 0 lets the system choose a free port, which is read back from the socket after binding.
    // The connect can finish before the accept on this one thread because the listening socket
    // queues the connection.
    win32::sockaddr_in a = loopback::address(0);
    bindSocket(s, reinterpret_cast<win32::sockaddr*>(&a), sizeof a);
    listenSocket(s, 1);
    SOCKET client = loopback::connectTo(loopback::portOf(s));
    SOCKET accepted = acceptSocket(s);
    EXPECT_NE(accepted, win32::INVALID_SOCKET);
    EXPECT_NE(accepted, s);
    for (SOCKET x : {accepted, client, s}) closeSocket(x);
}

TEST_F(SocketWrappers, CreateSocketFailureRaisesTheSocketText) {
    win32::WSACleanup();  // the fixture's start: sockets cannot be made now
    try {
        createSocket();
        FAIL() << "no failure";
    } catch (const std::string& message) {
        EXPECT_EQ(message, "socket() failed:  Sock Failure ID =10093 WSAStartup not yet called\n");
    }
    // Balances the cleanup above, so Winsock is started again when the fixture ends the test.
    win32::WSADATA data;
    win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
}

TEST_F(SocketWrappers, BindListenAcceptAndCloseRaiseTheBareCode) {
    // This listener occupies the port that the first bind asks for, which gives 10048. The second
    // bind passes a length of 8, too short for an IPv4 address structure, and gives 10014 instead.
    SOCKET held = loopback::listener();
    SOCKET s = createSocket();
    win32::sockaddr_in a = loopback::address(loopback::portOf(held));
    EXPECT_EQ(codeRaisedBy([&] { bindSocket(s, reinterpret_cast<win32::sockaddr*>(&a), sizeof a); }), 10048);
    EXPECT_EQ(codeRaisedBy([&] { bindSocket(s, reinterpret_cast<win32::sockaddr*>(&a), 8); }), 10014);
    // From here on s is a stale handle, and the next three calls must each report 10038. Open no
    // socket between them, since the system may hand out the same handle value again.
    closeSocket(s);
    EXPECT_EQ(codeRaisedBy([&] { closeSocket(s); }), 10038);
    EXPECT_EQ(codeRaisedBy([&] { listenSocket(s, 1); }), 10038);
    EXPECT_EQ(codeRaisedBy([&] { acceptSocket(s); }), 10038);
    closeSocket(held);
}

TEST_F(SocketWrappers, ShutdownAndCloseOfAClosedSocketRaisesNotSocketAndClosesNothing) {
    loopback::pair p = loopback::connectedPair();
    // With the handle already closed the shutdown step fails first, and its code is the one that
    // must reach the caller.
    closeSocket(p.server);
    EXPECT_EQ(codeRaisedBy([&] { shutdownAndClose(p.server); }), 10038);
    // Nothing else was touched: the other end is still open and usable.
    EXPECT_EQ(win32::send(p.client, "x", 1, 0), 1);

    // A socket that cannot be shut down (never connected) stays open: close is not attempted.
    SOCKET unconnected = createSocket();
    EXPECT_EQ(codeRaisedBy([&] { shutdownAndClose(unconnected); }), 10057);
    // A result of 0 proves that the socket was still open after the failed shutdown, and this call
    // also releases it.
    EXPECT_EQ(codeRaisedBy([&] { closeSocket(unconnected); }), 0);

    closeSocket(p.client);

    // On a live connection both steps run: the socket is gone afterwards.
    loopback::pair q = loopback::connectedPair();
    EXPECT_EQ(codeRaisedBy([&] { shutdownAndClose(q.server); }), 0);
    // The second close is the probe: 10038 shows that shutdownAndClose has already given the
    // handle back.
    EXPECT_EQ(codeRaisedBy([&] { closeSocket(q.server); }), 10038);
    char b;
    EXPECT_EQ(win32::recv(q.client, &b, 1, 0), 0);  // the peer saw an orderly close
    closeSocket(q.client);
}

}  // namespace
