// The client library and tresso-cat over the named pipe, against a test server on the pipe's server end.
#include "client/pipe_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "platform/named_pipes.h"
#include "support/private_runtime_dir.h"
#include "support/process.h"
#include "transport/pipe_channel.h"

using namespace std::chrono_literals;

namespace {

// Upper bound for each wait on another thread, and the connect timeout of the waiting client. A
// passing run does not use it up.
constexpr auto patience = 10s;

// A runtime directory of this test process's own, and the server end of the default pipe as a Vindar
// server creates it.
class PipeClient : public ::testing::Test {
protected:
    // Some tests create no server, and the handle then still has its initial invalid value.
    void TearDown() override {
        if (server != win32::INVALID_HANDLE_VALUE)
            win32::CloseHandle(server);
    }

    // Creates a single instance in byte mode, so one client at a time can hold the pipe. The
    // assertion returns from this helper only, not from the test that called it.
    void createServer() {
        server = win32::CreateNamedPipeA(tresso::vindarPipeName, win32::PIPE_ACCESS_DUPLEX, 0, 1, 8192, 8192, 100,
                                         nullptr);
        ASSERT_NE(server, win32::INVALID_HANDLE_VALUE) << win32::GetLastError();
    }

    // Serves one client: takes it, reads `expect` bytes, answers `reply` and drops it.
    std::future<std::string> serveOnce(std::size_t expect, std::string reply) {
        // The arguments are copied into the task because it outlives this call. It also uses the
        // fixture's handle, so the returned future has to finish before TearDown closes that
        // handle.
        return std::async(std::launch::async, [this, expect, reply] {
            // The result is not looked at: a client that got in before this call makes it report
            // failure although the connection is good. WaitingClientGetsInOnceTheServerIsThere
            // takes that path.
            win32::ConnectNamedPipe(server, nullptr);
            vindar::pipeChannelC channel(server);
            std::string got(expect, '\0');
            channel.readBytes(got.data(), static_cast<std::uint32_t>(expect));
            channel.writeBytes(reply.data(), static_cast<std::uint32_t>(reply.size()));
            // Disconnecting discards what the client has not read yet, so the flush must come
            // first or the reply could be lost.
            channel.flush();
            win32::DisconnectNamedPipe(server);
            return got;
        });
    }

    // Declared before the path that is taken from it, since members are initialised in this order.
    vindar::test::privateRuntimeDirC runtimeDirectory;
    const std::string runtime = runtimeDirectory.path();
    win32::HANDLE server = win32::INVALID_HANDLE_VALUE;
};

TEST_F(PipeClient, NoServerGivesTheSystemsText) {
    try {
        tresso::connectPipe();
        FAIL() << "connected to nothing";
    } catch (const std::string& text) {
        EXPECT_EQ(text.rfind(std::string("Could not open pipe ") + tresso::vindarPipeName + ": ", 0), 0u) << text;
        EXPECT_NE(text.find("does not exist"), std::string::npos) << text;
    }
}

TEST_F(PipeClient, WaitingClientGetsInOnceTheServerIsThere) {
    // The client starts while no pipe exists, and the 20 ms check shows that it waits instead of
    // failing at once.
    auto client =
        std::async(std::launch::async, [] { return tresso::connectPipe(tresso::vindarPipeName, patience); });
    EXPECT_EQ(client.wait_for(20ms), std::future_status::timeout);
    createServer();
    ASSERT_EQ(client.wait_for(patience), std::future_status::ready);
    // A remote shutdown is the single byte 0 on the wire, so one byte is expected and nothing is
    // answered.
    auto served = serveOnce(1, "");
    std::unique_ptr<tresso::serverConnectionC> connected = client.get();
    connected->remoteShutdown();
    ASSERT_EQ(served.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(served.get(), std::string(1, '\0'));
}

TEST_F(PipeClient, BoundedReplyWaitEndsWhenTheServerIsSilent) {
    createServer();
    // The server reads whatever comes and never answers.
    auto silent = std::async(std::launch::async, [this] {
        // The loop ends when readSome returns 0, which happens once the client has closed. The
        // client is declared after this future and so destroyed before it, which lets the task end
        // even if an assertion leaves the test early.
        win32::ConnectNamedPipe(server, nullptr);
        vindar::pipeChannelC channel(server);
        char block[256];
        while (channel.readSome(block, sizeof block) > 0) {
        }
    });
    std::unique_ptr<tresso::serverConnectionC> client = tresso::connectPipe();
    client->call(1, 0);
    try {
        // The time limit raises an error and also ends the connection, which the wait on the
        // silent server checks below.
        client->readReply(100ms);
        FAIL() << "a reply came from a silent server";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "No reply from the server within 100 ms");
    }
    // The client closed the pipe, so the server saw it go.
    EXPECT_EQ(silent.wait_for(patience), std::future_status::ready);
}

TEST_F(PipeClient, TressoCatRelaysOverThePipe) {
    createServer();
    // The explicit lengths keep the zero bytes in the strings; without them "world" would end at
    // its NUL. The 0xFF shows that the relay passes bytes on unchanged in both directions.
    auto served = serveOnce(6, std::string("world\0\xFF", 7));
    vindar::test::processC cat({std::string(VINDAR_BIN_DIR) + "/tresso-cat", "--pipe"}, ".",
                               vindar::test::processC::errorsE::apart);
    cat.write(std::string("hello\0", 6));
    cat.closeInput();
    const std::optional<int> status = cat.finish();
    ASSERT_EQ(served.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(served.get(), std::string("hello\0", 6));
    EXPECT_EQ(cat.out(), std::string("world\0\xFF", 7));
    EXPECT_EQ(cat.err(), "");
    EXPECT_EQ(status, std::optional<int>(0));
}

TEST_F(PipeClient, TressoCatWithoutAServerFails) {
    vindar::test::processC cat({std::string(VINDAR_BIN_DIR) + "/tresso-cat", "--pipe", "\\\\.\\pipe\\nobody"},
                               ".", vindar::test::processC::errorsE::apart);
    cat.closeInput();
    EXPECT_EQ(cat.finish(), std::optional<int>(1));
    // The message names the pipe given on the command line, not the default one.
    EXPECT_EQ(cat.err().rfind("Could not open pipe \\\\.\\pipe\\nobody: ", 0), 0u) << cat.err();
}

}  // namespace
