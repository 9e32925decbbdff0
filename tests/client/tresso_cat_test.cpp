// Tests of tresso-cat: the relay in both directions, and a failed handshake.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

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

// Each refusal names what is wrong on its first line, then gives the usage.
TEST(TressoCat, RefusesATargetThatIsNoPortSayingWhy) {
    const struct {
        const char* target;
        const char* why;
    } cases[] = {
        {"", "tresso-cat: '' has no port\n"},
        {"host:", "tresso-cat: 'host:' has no port\n"},
        {"localhost:0", "tresso-cat: 'localhost:0': the port must be from 1 to 65535, not 0\n"},
        {"localhost:65536", "tresso-cat: 'localhost:65536': the port must be from 1 to 65535, not 65536\n"},
        {"1.2.3.4:99999", "tresso-cat: '1.2.3.4:99999': the port must be from 1 to 65535, not 99999\n"},
        {"1.2.3.4:123456789012345678901234567890",
         "tresso-cat: '1.2.3.4:123456789012345678901234567890': the port must be from 1 to 65535, not "
         "123456789012345678901234567890\n"},
        {"12ab", "tresso-cat: '12ab' is no [HOST:]PORT: '12ab' is no port number\n"},
        {":80", "tresso-cat: ':80' has no host before its colon\n"},
        {"--bogus", "tresso-cat: unknown option '--bogus'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        catRun run(c.target, "");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(c.why, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("usage: tresso-cat [HOST:]PORT"), std::string::npos);
    }
    const struct {
        std::vector<std::string> args;
        const char* why;
    } lines[] = {
        {{}, "tresso-cat: no server given\n"},
        {{"a:1", "b:2"}, "tresso-cat: only one server may be given ('a:1' and 'b:2')\n"},
        {{"--pipe", "x", "y"}, "tresso-cat: only one pipe may be given ('x' and 'y')\n"},
    };
    for (const auto& c : lines) {
        std::vector<std::string> argv{std::string(VINDAR_BIN_DIR) + "/tresso-cat"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test::processC cat(argv, ".", test::processC::errorsE::apart);
        cat.closeInput();
        EXPECT_EQ(cat.finish().value_or(-1), 2) << c.why;
        EXPECT_EQ(cat.err().rfind(c.why, 0), 0u) << cat.err();
    }
}

}  // namespace
}  // namespace vindar
