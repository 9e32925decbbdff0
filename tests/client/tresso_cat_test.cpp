// Tests of tresso-cat: the relay in both directions, and a failed handshake.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "support/process.h"
#include "support/socket_pair.h"
#include "transport/handshake_codes.h"
#include "transport/socket_channel.h"

namespace vindar {
namespace {

// Runs tresso-cat with the given target and standard input to its end, keeping its output, its errors
// and its exit status (-1 when it had to be killed at the time limit).
struct catRun {
    std::string out, err;
    int status = -1;

    explicit catRun(const std::string& target, const std::string& input) {
        test::processC cat({std::string(VINDAR_BIN_DIR) + "/tresso-cat", target}, ".", test::processC::errorsE::apart);
        try {
            cat.write(input);
        } catch (const std::runtime_error&) {
            // It ended before reading all of its input, as it does when it cannot connect: what it
            // said and its status tell why.
        }
        cat.closeInput();
        status = cat.finish().value_or(-1);
        out = cat.out();
        err = cat.err();
    }
};

TEST(TressoCat, RelaysInputToTheServerAndTheServerToOutput) {
    test::listenerC listener;
    auto server = std::async(std::launch::async, [&] {
        const win32::SOCKET s = listener.accept();
        socketChannelC channel(s);
        channel.serverHandshake(greetingCode);
        // The input arrives whole and then ends: the tool shuts its sending side at end of input
        // but keeps reading, so the answer still reaches its output.
        std::string input;
        char block[256];
        while (std::uint32_t n = channel.readSome(block, sizeof block))
            input.append(block, n);
        test::sendAll(s, {'w', 'o', 'r', 'l', 'd', 0, 0xFF});
        win32::closesocket(s);
        return input;
    });
    catRun run("127.0.0.1:" + std::to_string(listener.port()), std::string("hello\0\x19", 7));
    EXPECT_EQ(server.get(), std::string("hello\0\x19", 7));
    EXPECT_EQ(run.out, std::string("world\0\xFF", 7));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(TressoCat, FailedHandshakePrintsItsTextAndFails) {
    test::listenerC listener;
    auto server = std::async(std::launch::async, [&] {
        const win32::SOCKET s = listener.accept();
        socketChannelC channel(s);
        std::uint8_t greeting[7];
        channel.readBytes(greeting, 7);
        test::sendAll(s, {static_cast<std::uint8_t>(greetingCode + 2)});
        win32::closesocket(s);
    });
    catRun run(std::to_string(listener.port()), "ignored");
    server.get();
    EXPECT_EQ(run.err, "Handshaking with the server failed - Libraries are from different versions\n");
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.status, 0);
}

TEST(TressoCat, RefusesATargetThatIsNoPort) {
    for (const char* target : {"", "host:", "localhost:0", "localhost:65536", "12ab", ":80"}) {
        SCOPED_TRACE(target);
        catRun run(target, "");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: tresso-cat [HOST:]PORT"), std::string::npos);
    }
}

}  // namespace
}  // namespace vindar
