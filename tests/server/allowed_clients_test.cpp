// allowed_clients_test.cpp: the 'clients' list: what it accepts, whom it admits, and a socket server
// that turns a stranger away before the handshake while its allowed simulators are served.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/allowed_clients.h"
#include "support/plus_one.h"
#include "support/vindar_host.h"

namespace {

using vindar::allowedClientsC;

// a.b.c.d in network byte order, as accept gives it.
std::uint32_t address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    std::uint32_t value;
    const std::uint8_t bytes[] = {a, b, c, d};
    std::memcpy(&value, bytes, 4);
    return value;
}

TEST(AllowedClients, AdmitsExactlyTheAddressesOfItsBlocks) {
    struct admitCase {
        const char* list;
        std::uint32_t peer;
        bool admitted;
    };
    const admitCase cases[] = {
        {"127.0.0.0/8", address(127, 0, 0, 1), true},
        {"127.0.0.0/8", address(127, 255, 255, 255), true},
        {"127.0.0.0/8", address(128, 0, 0, 1), false},
        {"10.0.0.0/8", address(127, 0, 0, 1), false},
        {"127.0.0.1", address(127, 0, 0, 1), true},
        {"127.0.0.1", address(127, 0, 0, 2), false},
        {"127.0.0.1/32", address(127, 0, 0, 1), true},
        {"192.168.4.0/22", address(192, 168, 7, 255), true},
        {"192.168.4.0/22", address(192, 168, 8, 0), false},
        {"192.168.4.0/22", address(192, 168, 3, 255), false},
        // The bits beyond the prefix mean nothing.
        {"127.9.9.9/8", address(127, 0, 0, 1), true},
        {"0.0.0.0/0", address(203, 0, 113, 7), true},
        {" 10.0.0.0/8 ,\t127.0.0.1 ", address(127, 0, 0, 1), true},
        {"10.0.0.0/8, 172.16.0.0/12", address(172, 31, 0, 1), true},
        {"10.0.0.0/8, 172.16.0.0/12", address(172, 32, 0, 1), false},
    };
    for (const admitCase& c : cases) {
        SCOPED_TRACE(c.list + std::string(" for ") + allowedClientsC::dotted(c.peer));
        const allowedClientsC allowed = allowedClientsC::parse(c.list);
        EXPECT_TRUE(allowed.restricts());
        EXPECT_EQ(allowed.admits(c.peer), c.admitted);
    }
    // Without the option everyone may connect.
    EXPECT_TRUE(allowedClientsC().admits(address(203, 0, 113, 7)));
}

TEST(AllowedClients, RefusesListsThatAreEmptyOrMalformed) {
    const std::string required =
        "'Clients' option requires a comma-separated list of IPv4 addresses or blocks such as 127.0.0.0/8";
    struct badCase {
        const char* list;
        std::string expected;
    };
    const badCase cases[] = {
        {"", required},
        {"  ", required},
        {"127.0.0.1,", required},
        {",127.0.0.1", required},
        {"127.0.0.1,,10.0.0.1", required},
        {"localhost", required + ": 'localhost' is neither"},
        {"127.0.0", required + ": '127.0.0' is neither"},
        {"127.0.0.1.5", required + ": '127.0.0.1.5' is neither"},
        {"256.0.0.1", required + ": '256.0.0.1' is neither"},
        {"127.0.0.1/33", required + ": '127.0.0.1/33' is neither"},
        {"127.0.0.1/", required + ": '127.0.0.1/' is neither"},
        {"127.0.0.0/-8", required + ": '127.0.0.0/-8' is neither"},
        {"127.0.0.0/8/8", required + ": '127.0.0.0/8/8' is neither"},
        {"127.0..1", required + ": '127.0..1' is neither"},
        {"0x7f.0.0.1", required + ": '0x7f.0.0.1' is neither"},
        // Octal to some parsers, decimal to others: refused rather than guessed.
        {"010.0.0.1", required + ": '010.0.0.1' is neither"},
        {"127.0.0.1 10.0.0.1", required + ": '127.0.0.1 10.0.0.1' is neither"},
        {"::1", required + ": '::1' is neither"},
    };
    for (const badCase& c : cases) {
        SCOPED_TRACE(c.list);
        try {
            allowedClientsC::parse(c.list);
            ADD_FAILURE() << "accepted";
        } catch (const std::string& text) {
            EXPECT_EQ(text, c.expected);
        }
    }
}

// The allowed simulator on 127.0.0.1 is served; with a list that leaves loopback out, the same
// simulator is closed before the handshake, never counted, and the refusal is in the log.
TEST(AllowedClients, ASocketServerClosesAStrangerBeforeTheHandshakeAndLogsIt) {
    vindar::test::vindarHostC vindar;
    vindar::test::definePlusOne(vindar.host);

    ASSERT_NE(vindar.startSocketServer("'socket', 0, 'Clients', '10.0.0.0/8, 127.0.0.0/8'"), 0);
    vindar::test::plusOneClientC allowed(vindar.connect());
    EXPECT_EQ(allowed.call(41, 5), "");
    ASSERT_TRUE(vindar.waitConnections(1));
    allowed.client->close();
    ASSERT_TRUE(vindar.waitConnections(0));

    ASSERT_NE(vindar.startSocketServer("'socket', 0, 'clients', '10.0.0.0/8'"), 0);
    try {
        tresso::clientC::connect("127.0.0.1", vindar.port);
        ADD_FAILURE() << "a client outside the list was let in";
    } catch (const std::string&) {
        // The connection ended before the server greeted it.
    }
    EXPECT_EQ(vindar.connections(), 0);
    const zelmar::resultC status = vindar.run("vindar('status')");
    EXPECT_NE((vindar.swallowedLog + status.printed)
                  .find("Connection attempt from 127.0.0.1, which is not among the allowed clients - "
                        "connection closed\n"),
              std::string::npos)
        << status.printed;
}

}  // namespace
