// start_options_test.cpp: the 'clients', 'functions', 'labelmemory' and 'wait' start options through
// the real module: names matched as the other options are, and a list or amount that is empty or
// malformed fails the start with its text and leaves no server.
#include <gtest/gtest.h>

#include <string>

#include "support/vindar_host.h"

namespace {

TEST(StartOptions, AListThatIsEmptyOrMalformedFailsTheStartAndLeavesNoServer) {
    const std::string clients =
        "'Clients' option requires a comma-separated list of IPv4 addresses or blocks such as 127.0.0.0/8";
    const std::string functions = "'Functions' option requires a comma-separated list of function names";
    const std::string labelMemory = "'LabelMemory' option requires a whole number of MiB from 1 to 1048576";
    struct startCase {
        const char* arguments;
        std::string expected;
    };
    const startCase cases[] = {
        {"'socket', 0, 'clients', ''", clients},
        {"'socket', 0, 'clients', 127", clients},
        {"'socket', 0, 'clients', '127.0.0.1;10.0.0.1'", clients + ": '127.0.0.1;10.0.0.1' is neither"},
        {"'socket', 0, 'clients', 'localhost'", clients + ": 'localhost' is neither"},
        {"'socket', 0, 'functions', ''", functions},
        {"'socket', 0, 'functions', []", functions},
        {"'socket', 0, 'functions', 'plusone,'", functions},
        {"'functions', 'fir, vindar'", "'Functions' option cannot allow 'vindar', the server's own command"},
        {"'functions', 'system(1)'", functions + ": 'system(1)' is no function name"},
        // The shared-memory server has no clients to choose among.
        {"'clients', '127.0.0.1'", "'Clients' option applies to a socket server only; give the 'socket' option too"},
        // Matched whole, as 'time' is: only 'socket' is known by its first letters.
        {"'socket', 0, 'client', '127.0.0.1'", "Unrecognized property: 'CLIENT'"},
        {"'socket', 0, 'func', 'plusone'", "Unrecognized property: 'FUNC'"},
        {"'socket', 0, 'labelmemory', 0", labelMemory},
        {"'socket', 0, 'labelmemory', 1.5", labelMemory},
        {"'socket', 0, 'labelmemory', -4", labelMemory},
        {"'socket', 0, 'labelmemory', Inf", labelMemory},
        {"'socket', 0, 'labelmemory', 1048577", labelMemory},
        {"'socket', 0, 'labelmemory', [1 2]", labelMemory},
        {"'socket', 0, 'labelmemory', ''", labelMemory},
        {"'socket', 0, 'labelmemory', '12MiB'", labelMemory},
        {"'socket', 0, 'labelmemory', '99999999'", labelMemory},
        {"'socket', 0, 'wait', 'sometimes'", "'Wait' option requires 'auto', 'never' or 'always'"},
        {"'socket', 0, 'wait', 1", "'Wait' option requires 'auto', 'never' or 'always'"},
    };
    vindar::test::vindarHostC vindar;
    for (const startCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_NE(vindar.startSocketServer(), 0);  // a running server, which the failed start ends
        const zelmar::resultC started = vindar.run(std::string("vindar(") + c.arguments + ")");
        EXPECT_FALSE(started.ok);
        EXPECT_EQ(started.errorId, "DuvUzarad");
        EXPECT_EQ(started.errorText, c.expected);
        EXPECT_EQ(vindar.run("vindar('status')").printed, "Vindar is NOT running\n");
    }
    // Any letter case of the names, with the other options in any order.
    const zelmar::resultC started = vindar.run(
        "vindar('Functions', 'plusone', 'socket', '0@localhost', 'CLIENTS', '127.0.0.0/8', 'LabelMemory', '2048', 'WAIT', 'Never')");
    EXPECT_TRUE(started.ok) << started.errorText;
    EXPECT_NE(started.printed.find("Vindar socket server is running on port"), std::string::npos);
}

}  // namespace
