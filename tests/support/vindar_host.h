// vindarHostC: a real host with vindar.zex loaded, a socket server on a free port and its clients.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/server_connection.h"
#include "host/embedding.h"

namespace vindar::test {

// The module runs exactly as a user's Zelmar runs it: loaded by name from the build's bin directory,
// driven by command lines on the host thread. What the tests need to see of it is what a user sees
// (the console, the status structure), and simulators are the client library over loopback.
class vindarHostC {
public:
    vindarHostC();
    // Stops the host, which runs the module's at-exit function: that stops a server still running.
    ~vindarHostC();
    vindarHostC(const vindarHostC&) = delete;
    vindarHostC& operator=(const vindarHostC&) = delete;

    // Runs one command line.
    zelmar::resultC run(const std::string& command);

    // Starts a socket server with the given vindar arguments (default: port 0, chosen by the
    // system) and answers the port it listens on, read from the status line that the start printed.
    // Fails the test and answers 0 when the start failed.
    std::uint16_t startSocketServer(const std::string& arguments = "'socket', 0");

    // Starts the shared-memory server with the given vindar arguments; false (and a test failure)
    // when the start failed.
    bool startPipeServer(const std::string& arguments = "");

    // The connections that vindar('status') reports now; -1 without a server. Asking is a "STATUS"
    // command, which takes the logged connection error: a test that checks the log waits for what
    // it expects otherwise (the client sees its connection closed after the text was logged), and
    // what connections() took is in swallowedLog.
    int connections();
    // Waits until the status reports n connections; false when it did not in time.
    bool waitConnections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // A simulator connected to the server over loopback, with the handshake done.
    std::unique_ptr<tresso::serverConnectionC> connect();

    zelmar::hostC host;
    std::uint16_t port = 0;
    std::string swallowedLog;
};

// A co-simulation ready to go over TCP: the host with the module, a socket server on a free port and
// one simulator connected and counted. Functions for it to call are defined on vindar.host.
class socketSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(vindar.startSocketServer(), 0);
        sim = vindar.connect();
        ASSERT_TRUE(vindar.waitConnections(1));
    }
    void TearDown() override { sim.reset(); }

    vindarHostC vindar;
    std::unique_ptr<tresso::serverConnectionC> sim;
};

// The port that a status line names ("... running on port N with ..."), or 0.
std::uint16_t portOfStatusLine(const std::string& line);

}  // namespace vindar::test
