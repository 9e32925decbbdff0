// one_time_setup_test.cpp: the module's one-time setup runs once, and only for a start past its options.

// A test program of its own: the setup locks the module, so its state lives as long as the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/embedding.h"

namespace {

TEST(OneTimeSetup, RunsOnceAndOnlyPastTheOptions) {
    zelmar::hostC host(zelmar::hostOptionsC{false, {VINDAR_BIN_DIR}});
    const std::vector<std::string> setup = {"feature('ThreadServiceRequest', 2)"};

    // Commands and start requests that fail on their options leave the setup for later.
    for (const char* command : {"vindar('status')", "vindar('stop')", "vindar('foo')", "vindar('foo', 1)",
                                "vindar('socket', 4449, 'time')", "vindar('time', 'ms')",
                                "vindar(5, 6)"}) {
        host.run(command);
        EXPECT_TRUE(host.featureCalls().empty()) << command;
        EXPECT_TRUE(host.evalStrings().empty()) << command;
    }

    // The first start past its options runs it, even though that start fails later on.
    const zelmar::resultC first = host.run("vindar('socket', 4449)");
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(host.featureCalls(), setup);
    EXPECT_EQ(host.evalStrings(), setup);

    // Nothing repeats it: neither another start of either kind nor a failing one.
    host.run("vindar()");
    host.run("vindar('socket', '127.0.0.1:5000')");
    host.run("vindar('socket', 'host:')");
    EXPECT_EQ(host.featureCalls(), setup);
    EXPECT_EQ(host.evalStrings(), setup);
}

}  // namespace
