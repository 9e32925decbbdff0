// socket_address_test.cpp: the Socket option's description forms, service and port names, and warnings.
#include "gateway/socket_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/module_state.h"
#include "gateway/winsock.h"

namespace {

using vindar::socketAddress;

// 127.0.0.1 in network byte order: the bytes in memory are 127, 0, 0, 1 on any machine.
const uint32_t loopback = [] {
    const unsigned char bytes[4] = {127, 0, 0, 1};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}();
// A returned end equal to this means the token ran to the end of the text, with nothing after it
// to stop the scan.
const std::size_t toEnd = std::string::npos;
const std::string syntaxError =
    "Syntax error in TCP/IP address; use one of the following forms:\n    port\n    port@host\n"
    "    host:port\n";

// The gateway starts WinSock before it parses a description; service lookups need it.
class SocketAddress : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test body begins with WinSock
    // started.
    SocketAddress() { vindar::startWinsock(); }
    // This also runs after a test body that has already stopped WinSock itself, so stopWinsock
    // must accept a call when nothing is started.
    ~SocketAddress() override { vindar::stopWinsock(); }
};

TEST_F(SocketAddress, ParsesTheThreeForms) {
    // The address depends on the machine running the test, so it is looked up rather than written
    // down; descriptions without a host must give the same one.
    const uint32_t ownAddress = vindar::resolveHost("");
    struct goodCase {
        std::string description;
        std::size_t start;
        uint32_t address;
        int port;
        // Counted from the start of the description, leading blanks included: in " \t4449\r\n" the
        // digits fill positions 2 to 5, so the end is 6.
        std::size_t end;
    };
    // Text that names no service and starts with no digit gives port 0 instead of a failure. So
    // "my-host:4449" yields the token "my", which is read as a port name, and port 0 with end 2.
    const std::vector<goodCase> cases = {
        // A bare port means this machine's own address, not every interface.
        {" \t4449\r\n", 0, ownAddress, 4449, 6},
        {"4449", 0, ownAddress, 4449, toEnd},
        {"4449@localhost", 0, loopback, 4449, toEnd},
        {"localhost:4449", 0, loopback, 4449, toEnd},
        {"127.0.0.1:4449", 0, loopback, 4449, toEnd},
        {"ftp@127.0.0.1", 0, loopback, 21, toEnd},
        {"abc", 0, ownAddress, 0, toEnd},
        {"65535", 0, ownAddress, 65535, toEnd},
        // Everything after the token is ignored; a hyphen ends it.
        {"my-host:4449", 0, ownAddress, 0, 2},
        {"4449 junk", 0, ownAddress, 4449, 4},
        // Only the first separator splits; the port text then reads up to its first non-digit.
        {"localhost:4449:x", 0, loopback, 4449, toEnd},
        {"skip  localhost:4449", 4, loopback, 4449, toEnd},
    };
    for (const goodCase& c : cases) {
        SCOPED_TRACE(c.description);
        socketAddress result;
        std::size_t end = 0;
        // A throw here ends the whole test, because the result would hold nothing worth comparing.
        ASSERT_NO_THROW(end = vindar::parseSocketAddress(c.description, c.start, result));
        EXPECT_EQ(result.address, c.address);
        EXPECT_EQ(result.port, c.port);
        EXPECT_EQ(end, c.end);
    }
}

TEST_F(SocketAddress, RejectsBadDescriptionsAndLeavesTheResultAlone) {
    struct badCase {
        std::string description;
        std::string text;
    };
    // A leading hyphen or non-ASCII byte ends the token before it has any character, so it counts
    // as a null description. A separator with nothing on one side is a syntax error. A digit
    // string too long for an integer must get the range message, not wrap around to a valid port.
    const std::vector<badCase> cases = {
        {"", "Null socket port description"},
        {" \t\r\n ", "Null socket port description"},
        {"-4449", "Null socket port description"},
        {"\xc3\xa4:4449", "Null socket port description"},
        {"@localhost", syntaxError},
        {":4449", syntaxError},
        {"4449@", syntaxError},
        {"localhost:", syntaxError},
        {"70000", "Socket ports limited to values between 0 and 65535"},
        {"localhost:99999999999999999999", "Socket ports limited to values between 0 and 65535"},
        {"nosuchhost.invalid:4449", "Unable to locate specified server: nosuchhost.invalid\n"},
        {"4449@nosuchhost.invalid", "Unable to locate specified server: nosuchhost.invalid\n"},
    };
    for (const badCase& c : cases) {
        SCOPED_TRACE(c.description);
        // Arbitrary values that no case produces, so that even a partial write before the throw
        // shows up below.
        socketAddress result{1234, 5678};
        try {
            vindar::parseSocketAddress(c.description, 0, result);
            ADD_FAILURE() << "no failure";
        } catch (const std::string& text) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(result.address, 1234u);
        EXPECT_EQ(result.port, 5678);
    }
}

TEST_F(SocketAddress, ResolvesServiceNamesAndDecimalPorts) {
    struct portCase {
        std::string text;
        int port;
    };
    // Digits are read up to the first other character, so "12abc" is 12, while "abc" and the empty
    // text have none and give 0.
    const std::vector<portCase> cases = {
        {"ftp", 21}, {"ssh", 22}, {"4449", 4449}, {"12abc", 12}, {"abc", 0},
        {"", 0},     {"0", 0},    {"65535", 65535},
    };
    for (const portCase& c : cases) {
        EXPECT_EQ(vindar::resolvePort(c.text), c.port) << c.text;
    }
    // Here "-1" reaches the range check as a negative number; in a full description the hyphen
    // would have ended the token first.
    for (const char* text : {"65536", "-1", "99999999999999999999999"}) {
        try {
            vindar::resolvePort(text);
            ADD_FAILURE() << text << ": no failure";
        } catch (const std::string& failure) {
            EXPECT_EQ(failure, "Socket ports limited to values between 0 and 65535") << text;
        }
    }
}

TEST_F(SocketAddress, ResolvingAHostStartsWinsockOnce) {
    // The fixture has already started WinSock; stopping it makes the lookup below start it by
    // itself.
    vindar::stopWinsock();
    ASSERT_FALSE(vindar::moduleState().winsockStarted);
    EXPECT_EQ(vindar::resolveHost("127.0.0.1"), loopback);
    EXPECT_TRUE(vindar::moduleState().winsockStarted);
    EXPECT_EQ(vindar::resolveHost("localhost"), loopback);
    // One stop must be enough after two lookups, since the second found WinSock already running.
    vindar::stopWinsock();
    EXPECT_FALSE(vindar::moduleState().winsockStarted);
}

TEST(PortRangeWarning, WarnsOutsideTheRegisteredRange) {
    // The comparison is exact: this text has two blanks before its newline, the dynamic one below
    // only one.
    const std::string standard = "' is in the 'standard' ports section(<1024), which is NOT recommended  \n";
    const std::string dynamic = "' is in the 'dynamic' ports section(>49151), which is NOT recommended \n";
    const std::string prefix = "The specified port number : '";
    struct warningCase {
        uint16_t port;
        std::string warning;
    };
    // Both sides of each limit: 1 to 1023 warn as standard, 1024 to 49151 stay silent, and 49152
    // upward warn as dynamic. Port 0 is below 1024 but gives no warning.
    const std::vector<warningCase> cases = {
        {0, ""},
        {1, prefix + "1" + standard},
        {1023, prefix + "1023" + standard},
        {1024, ""},
        {49151, ""},
        {49152, prefix + "49152" + dynamic},
        {65535, prefix + "65535" + dynamic},
    };
    for (const warningCase& c : cases) {
        EXPECT_EQ(vindar::portRangeWarning(c.port), c.warning) << c.port;
    }
}

TEST(TokenScanning, StopsAtBlanksAndNonTokenCharacters) {
    EXPECT_EQ(vindar::skipBlanks(" \t\r\nx", 0), 4u);
    EXPECT_EQ(vindar::skipBlanks("x  ", 1), toEnd);
    // The second argument lists the characters allowed besides letters and digits; the hyphen at
    // index 10 is not among them.
    EXPECT_EQ(vindar::findTokenEnd("a1@b:c.d_e-f", "@:._", 0), 10u);
    EXPECT_EQ(vindar::findTokenEnd("abc", "@:._", 0), toEnd);
    // The explicit length keeps the embedded NUL in the string. It must end the token, though a
    // C-style search of the allowed characters would match their own terminator.
    EXPECT_EQ(vindar::findTokenEnd(std::string("ab\0c", 4), "@:._", 0), 2u);
    EXPECT_EQ(vindar::findTokenEnd("ab\x80", "@:._", 0), 2u);
}

}  // namespace
