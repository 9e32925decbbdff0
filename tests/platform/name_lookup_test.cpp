// Tests of WinSock start-up and of the host and service lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/winsock2.h"
#include "support/loopback.h"

namespace {

using namespace win32;

// Checks that WinSock must be started before use, then the address, host and service lookups. The
// start-up test calls WSAStartup and WSACleanup itself, so it needs a process with no start
// outstanding and brings the count back to zero. The lookup tests share the NameLookup fixture
// instead.
TEST(WinsockStartup, IsCountedAndRequiredBeforeSocketsAndLookups) {
    EXPECT_EQ(socket(2, 1, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    // A cleanup too many must fail without taking the count below zero, or the two starts below
    // would not outlast one cleanup.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);  // a newer request is given 2.2
    EXPECT_EQ(data.wVersion, 0x0202);
    // Refused starts return their error directly and are not counted: two starts succeeded, so two
    // cleanups must be enough to end at WSANOTINITIALISED.
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);

    EXPECT_EQ(WSACleanup(), 0);
    SOCKET s = socket(2, 1, 0);  // one start is still outstanding
    EXPECT_NE(s, INVALID_SOCKET);
    closesocket(s);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(socket(2, 1, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

class NameLookup : public loopback::winsockTest {};

TEST_F(NameLookup, InetAddrTakesDottedFormsAndRefusesTheRest) {
    struct row {
        const char* text;
        u_long hostOrder;
    };
    // With fewer than four parts the last one fills the remaining bytes: "1.2.3" gives 1, 2 and a
    // 16-bit 3, so 0x01020003. The broadcast address has the same bits as INADDR_NONE and cannot
    // be told from a failure.
    const row rows[] = {
        {"127.0.0.1", 0x7f000001}, {"10.1.2.3", 0x0a010203}, {"0x7f.1", 0x7f000001},
        {"1.2.3", 0x01020003},     {"", INADDR_NONE},        {"localhost", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE}, {"255.255.255.255", INADDR_NONE},
    };
    // The parentheses round ntohl keep a function-like macro of that name from expanding.
    for (const row& r : rows) EXPECT_EQ((ntohl)(inet_addr(r.text)), r.hostOrder) << r.text;
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

TEST_F(NameLookup, GethostbynameFindsLocalhostAndThisMachine) {
    hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, 2);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    u_long first;
    std::memcpy(&first, h->h_addr_list[0], 4);
    EXPECT_EQ((ntohl)(first), 0x7f000001u);

    char name[256];
    ASSERT_EQ(win32::gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_NE(gethostbyname(name), nullptr) << name;
    // One byte holds only the terminator, so no name fits.
    char tiny[1];
    EXPECT_EQ(win32::gethostname(tiny, sizeof tiny), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
    int code = WSAGetLastError();
    // The name can never exist, but the code depends on how the machine's resolver fails.
    EXPECT_TRUE(code == WSAHOST_NOT_FOUND || code == WSANO_DATA || code == WSATRY_AGAIN) << code;
}

TEST_F(NameLookup, AnswersLiveInStorageOfTheCallingThread) {
    hostent* mine = gethostbyname("127.0.0.1");
    ASSERT_NE(mine, nullptr);
    hostent* theirs = nullptr;
    std::thread([&] { theirs = gethostbyname("localhost"); }).join();
    // Only the pointers are compared: the other thread has ended, so its answer must not be read.
    EXPECT_NE(mine, theirs);
    u_long address;
    std::memcpy(&address, mine->h_addr_list[0], 4);
    EXPECT_EQ((ntohl)(address), 0x7f000001u);
}

TEST_F(NameLookup, GetservbynameComparesTheProtocolWithoutRegardToCase) {
    for (const char* protocol : {"TCP", "tcp", "Tcp"}) {
        servent* s = getservbyname("ftp", protocol);
        ASSERT_NE(s, nullptr) << protocol;
        // s_port is in network byte order and wider than a port, so it is narrowed before the
        // swap.
        EXPECT_EQ((ntohs)(static_cast<u_short>(s->s_port)), 21) << protocol;
        EXPECT_STREQ(s->s_proto, "tcp");
        EXPECT_STREQ(s->s_name, "ftp");
    }
    // A null protocol accepts the service under whichever protocol it is listed.
    EXPECT_NE(getservbyname("ftp", nullptr), nullptr);
    EXPECT_EQ(getservbyname("abc", "TCP"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
    EXPECT_EQ(getservbyname("4449", "TCP"), nullptr);  // numbers are not services
}

}  // namespace
