// cosim_shared_host_test.cpp: vindar-cosim against a host that already runs (--host, or the
// VINDAR_COSIM_HOST that a regression's tasks get): the simulator is given that address and no host
// of its own is started; a malformed address, or one for a pipe run, is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

struct runC {
    int status;
    std::string out, err;
};

runC cosim(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {std::string(VINDAR_BIN_DIR) + "/vindar-cosim"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    vindar::test::processC process(argv, ".", vindar::test::processC::errorsE::apart);
    process.closeInput();
    const int status = process.finish(std::chrono::seconds(30)).value_or(-1);
    return {status, process.out(), process.err()};
}

// A zelmar that does not exist proves that none is started.
TEST(CosimSharedHost, TheSimulatorGetsTheSharedHostsAddressAndNoHostStarts) {
    const std::vector<std::string> echo = {"--zelmar", "/nonexistent/zelmar", "--verdict",
                                           "^-socket 127.0.0.1:4449$", "--", "sh", "-c", "echo {vindar}"};
    std::vector<std::string> given = {"--host", "127.0.0.1:4449"};
    given.insert(given.end(), echo.begin(), echo.end());
    const runC byOption = cosim(given);
    EXPECT_EQ(byOption.status, 0) << byOption.err;

    setenv("VINDAR_COSIM_HOST", "127.0.0.1:4449", 1);
    const runC byEnvironment = cosim(echo);
    EXPECT_EQ(byEnvironment.status, 0) << byEnvironment.err;
    // A pipe run keeps a host of its own whatever the environment says: here the missing zelmar.
    const runC pipe = cosim({"--pipe", "--zelmar", "/nonexistent/zelmar", "--", "true"});
    EXPECT_EQ(pipe.status, 1);
    EXPECT_NE(pipe.err.find("no zelmar program found"), std::string::npos) << pipe.err;
    unsetenv("VINDAR_COSIM_HOST");
}

TEST(CosimSharedHost, AWrongSharedHostIsRefusedWithItsReason) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--host"}, "--host needs ADDRESS:PORT"},
        {{"--host", "127.0.0.1", "--", "true"}, "the shared host must be given as ADDRESS:PORT, not '127.0.0.1'"},
        {{"--host", "a b:1", "--", "true"}, "the shared host must be given as ADDRESS:PORT, not 'a b:1'"},
        {{"--pipe", "--host", "127.0.0.1:4449", "--", "true"}, "--host serves TCP: it does not go with --pipe"},
    };
    for (const auto& [arguments, reason] : cases) {
        SCOPED_TRACE(reason);
        const runC run = cosim(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
}

}  // namespace
