// one_time_setup_test.cpp: the module's one-time setup runs once, and only for a start past its options.

// A test program of its own: the setup locks the module, so its state lives as long as the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/embedding.h"
#include "platform/winsock2.h"
#include "support/private_runtime_dir.h"

namespace {

TEST(OneTimeSetup, RunsOnceAndOnlyPastTheOptions) {
    vindar::test::privateRuntimeDirC pipes;  // before the host, so its pipe server gets a pipe of its own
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

    // The first start past its options runs it, even though that start fails later on: its port is
    // held by another listening socket.
    win32::WSADATA data;
    ASSERT_EQ(win32::WSAStartup(win32::MAKEWORD(2, 2), &data), 0);
    win32::SOCKET blocker = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
    win32::sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = win32::AF_INET;
    ASSERT_EQ(win32::bind(blocker, reinterpret_cast<win32::sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(win32::listen(blocker, 1), 0);
    int length = sizeof where;
    ASSERT_EQ(win32::getsockname(blocker, reinterpret_cast<win32::sockaddr*>(&where), &length), 0);
    const zelmar::resultC first = host.run("vindar('socket', " + std::to_string(win32::ntohs(where.sin_port)) + ")");
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.errorText.rfind("bind() failed:", 0), 0u) << first.errorText;
    win32::closesocket(blocker);
    EXPECT_EQ(host.featureCalls(), setup);
    EXPECT_EQ(host.evalStrings(), setup);

    // Nothing repeats it: neither another start of either kind nor a failing one.
    host.run("vindar()");
    host.run("vindar('socket', '127.0.0.1:0')");
    host.run("vindar('socket', 'host:')");
    EXPECT_EQ(host.featureCalls(), setup);
    EXPECT_EQ(host.evalStrings(), setup);
}

}  // namespace
