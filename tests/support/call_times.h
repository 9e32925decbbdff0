// callTimesTest: a host with a socket server for a simulator binding's tests, and the times at which
// the simulator's calls reached the Zelmar function.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "zelmar.h"

namespace vindar::test {

// The simulator's test derives from it and starts it in SetUp with whether its simulator and binding
// are built here. Functions run on the host's thread and record; the test reads on its own.
class callTimesTest : public ::testing::Test {
public:
    // Notes a call at its time (the function's argument 2, in seconds), kept in ns.
    void record(const zxArray* time) {
        std::lock_guard<std::mutex> hold(lock);
        callTimes.push_back(std::round(zxGetScalar(time) * 1e12) / 1e3);
    }

protected:
    // Skips the test, saying why, when the simulator is not there; otherwise starts the server.
    void start(bool simulatorThere, const char* missing) {
        if (!simulatorThere)
            GTEST_SKIP() << missing;
        port = host.startSocketServer();
    }
    // Every simulation here ends by itself, and so leaves the server with a goodbye.
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(waitUntil([&] { return host.connections() <= 0; }));  // -1: the server is gone
        }
    }
    // The binding's option for this server.
    std::string socketOption() const { return "-socket 127.0.0.1:" + std::to_string(port); }

    // The call times in ns, as the function saw them.
    std::vector<double> times() {
        std::lock_guard<std::mutex> hold(lock);
        return callTimes;
    }

    vindarHostC host;
    std::uint16_t port = 0;
    std::mutex lock;  // also what a test takes for what its functions share with it

private:
    std::vector<double> callTimes;
};

}  // namespace vindar::test
