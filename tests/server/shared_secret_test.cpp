// shared_secret_test.cpp: the 'SecretFile' start option through the real module, and simulators that
// present the secret from the file VINDAR_SECRET_FILE names: the right one is served, a wrong one or
// none is turned away with the handshake's own text, and the secret shows nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/plus_one.h"
#include "support/private_runtime_dir.h"
#include "support/vindar_host.h"

namespace {

// Both texts are compared with their closing newline, so it belongs to the message.
const std::string unexpected = "Connection attempt by an unexpected client - connection closed\n";
const std::string prefix = "Handshaking with the server failed - ";

// The temporary stream is destroyed at the end of the statement, so the content is flushed and
// closed before a caller goes on. An existing file is replaced, not appended to.
void writeFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

// Returns an empty string when the simulator got in and its call came back right, the thrown text
// when it was turned away, and a "served wrongly: " text when it got in but the call failed. The
// simulator is destroyed before the return, so callers can then wait for zero connections.
std::string connectFailure(vindar::test::vindarHostC& vindar) {
    try {
        vindar::test::plusOneClientC simulator(vindar.connect());
        const std::string wrong = simulator.call(41, 5);
        return wrong.empty() ? "" : "served wrongly: " + wrong;
    } catch (const std::string& text) {
        return text;
    }
}

// The server's side of a refusal: the handshake's own text in the log, and no connection left.
void expectRefusalLogged(vindar::test::vindarHostC& vindar) {
    ASSERT_TRUE(vindar.waitConnections(0));
    const std::string status = vindar.run("vindar('status')").printed;
    // The refusal may already have been moved into swallowedLog or may still come with this
    // status, so both are searched. Clearing the log afterwards keeps this refusal from satisfying
    // a later check.
    EXPECT_NE((vindar.swallowedLog + status).find(unexpected), std::string::npos) << status;
    vindar.swallowedLog.clear();
}

TEST(SharedSecret, AStartWithAnUnusableSecretFileFailsWithItsTextAndLeavesNoServer) {
    vindar::test::privateRuntimeDirC dir;
    const std::string empty = dir.path() + "/empty", missing = dir.path() + "/missing";
    // A file with nothing but a line end counts as empty.
    writeFile(empty, "\n");
    // The last case gives no 'socket' option and still gets the text about the empty file: the
    // file is checked before the option is found not to apply.
    const std::pair<std::string, std::string> cases[] = {
        {"'socket', 0, 'secretfile', 5", "'SecretFile' option requires the name of a file that holds the secret"},
        {"'socket', 0, 'secretfile', '" + missing + "'", "Cannot read the secret file '" + missing + "'"},
        {"'socket', 0, 'SecretFile', '" + empty + "'", "The secret file '" + empty + "' is empty"},
        {"'secretfile', '" + empty + "'", "The secret file '" + empty + "' is empty"},
    };
    vindar::test::vindarHostC vindar;
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(arguments);
        // A server runs before each case, so "NOT running" below shows that the failed start ended
        // that one as well.
        ASSERT_NE(vindar.startSocketServer(), 0);
        const zelmar::resultC started = vindar.run("vindar(" + arguments + ")");
        EXPECT_FALSE(started.ok);
        EXPECT_EQ(started.errorText, expected);
        EXPECT_EQ(vindar.run("vindar('status')").printed, "Vindar is NOT running\n");
    }
    // The pipe takes only this user's simulators: a secret there would be a promise it cannot keep.
    writeFile(missing, "s3cret");
    // The file is readable and filled by now, which leaves the absent 'socket' option as the only
    // reason to fail.
    const zelmar::resultC pipe = vindar.run("vindar('secretfile', '" + missing + "')");
    EXPECT_EQ(pipe.errorText, "'SecretFile' option applies to a socket server only; give the 'socket' option too");
}

TEST(SharedSecret, ASimulatorWithoutTheSecretIsToldSoAndTurnedAway) {
    vindar::test::privateRuntimeDirC dir;
    const std::string secret = dir.path() + "/secret";
    writeFile(secret, "s3cret\n");
    // A value inherited from the environment would change which refusal the simulator gets.
    unsetenv("VINDAR_SECRET_FILE");
    vindar::test::vindarHostC vindar;
    vindar::test::definePlusOne(vindar.host);
    ASSERT_NE(vindar.startSocketServer("'socket', 0, 'secretfile', '" + secret + "'"), 0);
    EXPECT_EQ(connectFailure(vindar), prefix + "the server demands a secret: set VINDAR_SECRET_FILE to a file that holds it\n");
    expectRefusalLogged(vindar);
}

TEST(SharedSecret, OnlyASimulatorWithTheRightSecretIsServedAndTheSecretShowsNowhere) {
    vindar::test::privateRuntimeDirC dir;
    const std::string serverSecret = dir.path() + "/server", clientSecret = dir.path() + "/client";
    writeFile(serverSecret, "correct horse battery staple\n");
    setenv("VINDAR_SECRET_FILE", clientSecret.c_str(), 1);  // before the host's threads start
    vindar::test::vindarHostC vindar;
    vindar::test::definePlusOne(vindar.host);
    const zelmar::resultC started =
        vindar.run("vindar('socket', '0@127.0.0.1', 'secretfile', '" + serverSecret + "')");
    ASSERT_TRUE(started.ok) << started.errorText;
    // The system picks the port, so it is read from the start's printed text; stoi stops at the
    // first character after the digits.
    vindar.port = static_cast<std::uint16_t>(
        std::stoi(started.printed.substr(started.printed.find("port ") + 5)));

    writeFile(clientSecret, "correct horse battery staple");
    // The server's file ends in a newline and this one does not, yet they match: the line end is
    // not part of the secret.
    EXPECT_EQ(connectFailure(vindar), "");
    ASSERT_TRUE(vindar.waitConnections(0));

    writeFile(clientSecret, "correct horse battery stapler");
    // The wrong secret is the right one plus one letter, so a comparison of only the leading part
    // would let it in.
    EXPECT_EQ(connectFailure(vindar), prefix + "the server refused this simulator's secret\n");
    expectRefusalLogged(vindar);

    std::remove(clientSecret.c_str());
    // This failure arises in the simulator itself, hence no handshake prefix and no check for a
    // logged refusal.
    EXPECT_EQ(connectFailure(vindar), "Cannot read the secret file '" + clientSecret + "' (named by VINDAR_SECRET_FILE)");

    const zelmar::resultC status = vindar.run("s = vindar('status')");
    // The word occurs in the right and the wrong secret alike, so one search covers both.
    EXPECT_EQ((started.printed + status.printed).find("horse"), std::string::npos) << status.printed;
    unsetenv("VINDAR_SECRET_FILE");
}

}  // namespace
