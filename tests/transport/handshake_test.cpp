// Tests of the connection handshake: every outcome on the server's side and on the client's side.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/socket_pair.h"
#include "transport/handshake_codes.h"
#include "transport/socket_channel.h"

namespace vindar {
namespace {

using bytes = std::vector<std::uint8_t>;
using test::socketPairC;

// Runs each side of the connection handshake over a fresh socket pair and compares the bytes sent
// back and the text raised with a table of cases. The helpers build the correct greeting and the
// accepting answer from the protocol constants, and the failing cases are copies with one or two
// bytes changed or the tail cut off. In the server tests the greeting is sent first and the
// server's side then runs on the same thread. In the client tests the peer runs on a second
// thread, because the client sends its greeting and then waits for the answer.
const std::string unexpected = "Connection attempt by an unexpected client - connection closed\n";
const std::string crossVersion = "Connection attempt by an illegal cross-version client";
const std::string crossPlatform = "Connection attempt by an illegal cross-platform client";

// The cases below rely on this layout of seven bytes: the greeting code at index 0, the
// identification at 1 to 3, the two version bytes at 4 and 5 and the platform at 6. A change of
// order or length here shifts the indexes passed to with() and the seven bytes the peer reads in
// the client test.
bytes genuineGreeting() {
    bytes out{greetingCode};
    out.insert(out.end(), std::begin(handshakeIdentification), std::end(handshakeIdentification));
    out.insert(out.end(), {handshakeVersionMajor, handshakeVersionMinor, handshakePlatform});
    return out;
}

// Takes its bytes by value, so the caller's greeting stays intact and calls can be nested to
// change two bytes. The index is not checked and must lie inside the vector.
bytes with(bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

// An acceptance starts with the greeting code plus one, followed by the answer bytes. The client
// cases change its indexes 1 to 3.
bytes accepted() {
    bytes out{static_cast<std::uint8_t>(greetingCode + 1)};
    out.insert(out.end(), std::begin(handshakeAnswer), std::end(handshakeAnswer));
    return out;
}

struct serverCase {
    std::string name;
    bytes sent;
    bool closeAfterSending;  // the client vanishes instead of waiting for an answer
    bytes answer;
    // No value means that the server's side must return without raising.
    std::optional<std::string> failure;
    int unreadAfterFailure = -1;  // bytes the server must have left unread; -1 when not checked
};

// The client's bytes go out in one segment and the server then runs its side; what the client
// receives is read to the end after the server's connection thread would have closed the socket.
TEST(ServerHandshake, EveryOutcomeAnswersAndRaisesAsItShould) {
    const bytes good = genuineGreeting();
    // A version mismatch is answered with 202 and a platform mismatch with 203, while a bad
    // greeting or identification gets no answer at all. The case with both version and platform
    // wrong expects 202, which fixes the order of the checks: version before platform.
    std::vector<serverCase> cases = {
        {"genuine client", good, false, accepted(), std::nullopt},
        {"bad greeting", with(good, 0, 199), false, {}, unexpected},
        {"greeting 201", with(good, 0, 201), false, {}, unexpected},
        {"wrong version", with(good, 5, 1), false, {202}, crossVersion},
        {"wrong first version byte", with(good, 4, 2), false, {202}, crossVersion},
        {"wrong version and platform", with(with(good, 4, 2), 6, 83), false, {202}, crossVersion},
        {"wrong platform", with(good, 6, 83), false, {203}, crossPlatform},
    };
    // The server must stop at the first wrong identification byte. With byte 1 wrong it has
    // consumed two of the seven bytes, so 7 - 1 - 1 = 5 stay in the look-ahead; with byte 3 wrong,
    // 3 stay.
    for (std::size_t at = 1; at <= 3; ++at)
        cases.push_back({"bad identification byte " + std::to_string(at),
                         with(good, at, static_cast<std::uint8_t>(good[at] ^ 0x40)), false, {}, unexpected,
                         static_cast<int>(good.size() - at - 1)});
    // Covers every incomplete greeting, from the code alone up to all but the platform byte. The
    // end of the stream must then raise the unexpected-client text, not the channel's own text for
    // a closed connection.
    for (std::size_t n = 1; n <= 6; ++n)
        cases.push_back({"disconnect after " + std::to_string(n) + " bytes", bytes(good.begin(), good.begin() + n),
                         true, {}, unexpected});

    for (const serverCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        socketPairC pair;
        socketChannelC server(pair.right());
        test::sendAll(pair.left(), tc.sent);
        // Only the sending direction is shut down, so the client's end can still show that no
        // answer came. In the other cases the wait makes the whole greeting available to the
        // server's first receive; without it the look-ahead count checked below would depend on
        // timing.
        if (tc.closeAfterSending)
            pair.shutdownSend(pair.left());
        else
            ASSERT_TRUE(test::waitArrived(pair.right(), static_cast<std::uint32_t>(tc.sent.size())));
        std::optional<std::string> raised;
        try {
            server.serverHandshake(greetingCode);
        } catch (const std::string& text) {
            raised = text;
        }
        EXPECT_EQ(raised, tc.failure);
        if (tc.unreadAfterFailure >= 0) {
            EXPECT_EQ(server.lookAheadHeld(), tc.unreadAfterFailure);
        }
        // Closing the server's end gives the client's read an end to reach, also in the cases
        // where nothing was answered.
        pair.close(pair.right());
        EXPECT_EQ(test::readToEnd(pair.left()), tc.answer);
    }
}

TEST(ServerHandshake, BytesAfterTheHandshakeStayForTheFirstMessage) {
    socketPairC pair;
    socketChannelC server(pair.right());
    bytes sent = genuineGreeting();
    // An eighth byte follows the seven of the greeting, and the handshake must neither consume nor
    // drop it. No wait for arrival is needed, since the read below blocks until the byte is there.
    sent.push_back(0);
    test::sendAll(pair.left(), sent);
    server.serverHandshake(greetingCode);
    EXPECT_EQ(server.readUChar(), 0);
}

struct clientCase {
    std::string name;
    bytes answer;
    std::string failure;  // empty: accepted
};

// A stand-in server reads the client's seven bytes, answers with the case's bytes and closes.
TEST(ClientHandshake, EveryAnswerOfAServerGivesItsText) {
    const std::string prefix = "Handshaking with the server failed - ";
    const std::string notServer = prefix + "Server was NOT a 'Tresso' server, change the port\n";
    std::vector<clientCase> cases = {
        {"genuine server", accepted(), ""},
        {"other version", {202}, prefix + "Libraries are from different versions\n"},
        {"other platform", {203}, prefix + "Cross-platform operation is not supported\n"},
        {"no answer at all", {}, notServer},
        {"an unknown answer", {'H', 'T', 'T', 'P'}, notServer},
        {"201 cut short", {201, handshakeAnswer[0]}, notServer},
    };
    // Each pass changes one byte after the leading code, so a client that checked the code alone
    // would fail here.
    for (std::size_t at = 1; at <= 3; ++at)
        cases.push_back({"wrong answer byte " + std::to_string(at),
                         with(accepted(), at, static_cast<std::uint8_t>(accepted()[at] + 1)), notServer});

    for (const clientCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        socketPairC pair;
        socketChannelC client(pair.left());
        // The peer reads all seven bytes before it answers, so the greeting can be compared as a
        // whole. Shutting down its sending side afterwards lets a client that expects more bytes
        // meet the end of the stream instead of waiting, as with the empty and the cut-short
        // answer.
        auto server = std::async(std::launch::async, [&] {
            socketChannelC peer(pair.right());
            bytes greeting(7);
            peer.readBytes(greeting.data(), 7);
            test::sendAll(pair.right(), tc.answer);
            pair.shutdownSend(pair.right());
            return greeting;
        });
        std::string raised;
        try {
            client.clientHandshake(greetingCode);
        } catch (const std::string& text) {
            raised = text;
        }
        // Waits for the peer's thread to finish before the pair it uses by reference goes out of
        // scope.
        EXPECT_EQ(server.get(), genuineGreeting());
        EXPECT_EQ(raised, tc.failure);
    }
}

// Both sides of the exchange meet over one connection, as a client library and a server do.
TEST(ClientHandshake, GenuineClientAndServerAcceptEachOther) {
    socketPairC pair;
    socketChannelC client(pair.left());
    socketChannelC server(pair.right());
    auto serverSide = std::async(std::launch::async, [&] { server.serverHandshake(greetingCode); });
    EXPECT_NO_THROW(client.clientHandshake(greetingCode));
    // The future's get() rethrows whatever the server's side raised on its thread, so a refusal
    // there shows up here.
    EXPECT_NO_THROW(serverSide.get());
}

// A server that demands a secret, and a simulator that holds the right one, a wrong one or none; the
// first message's byte, sent with the proof, must be left for the server's first read.
TEST(SecretHandshake, OnlyTheRightSecretIsAcceptedAndNeitherEndSendsIt) {
    const std::string unexpectedClient = unexpected;
    const std::string prefix = "Handshaking with the server failed - ";
    struct secretCase {
        std::string name, serverSecret, clientSecret;
        std::optional<std::string> serverFailure, clientFailure;
    };
    const secretCase cases[] = {
        {"right secret", "s3cret", "s3cret", std::nullopt, std::nullopt},
        {"wrong secret", "s3cret", "s3creT", unexpectedClient, prefix + "the server refused this simulator's secret\n"},
        {"no secret", "s3cret", "", unexpectedClient,
         prefix + "the server demands a secret: set VINDAR_SECRET_FILE to a file that holds it\n"},
        // A simulator that holds a secret meets a server that asks for none as any simulator does.
        {"server without one", "", "s3cret", std::nullopt, std::nullopt},
    };
    for (const secretCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        socketPairC pair;
        socketChannelC client(pair.left());
        client.setSecret(tc.clientSecret);
        bytes wire;  // what the server sent, as the client's side saw it
        auto serverSide = std::async(std::launch::async, [&]() -> std::optional<std::string> {
            socketChannelC server(pair.right());
            server.setSecret(tc.serverSecret);
            try {
                server.serverHandshake(greetingCode);
                const std::uint8_t first = server.readUChar();
                return first == 4 ? std::nullopt : std::optional<std::string>("first message lost");
            } catch (const std::string& text) {
                pair.close(pair.right());  // as the connection thread does
                return text;
            }
        });
        std::optional<std::string> clientFailure;
        try {
            client.clientHandshake(greetingCode);
            client.writeUChar(4);
            client.flush();
        } catch (const std::string& text) {
            clientFailure = text;
            pair.close(pair.left());
        }
        EXPECT_EQ(serverSide.get(), tc.serverFailure);
        EXPECT_EQ(clientFailure, tc.clientFailure);
    }
}

// What the server sends a simulator: the plain answer without a secret, byte for byte as ever; with
// one, the other answer and a challenge that differs on every connection and holds no secret's byte.
TEST(SecretHandshake, TheServerChallengesWithFreshBytesOnlyWhenItHasASecret) {
    std::vector<bytes> challenges;
    for (const std::string secret : {"", "s3cret", "s3cret"}) {
        SCOPED_TRACE(secret);
        socketPairC pair;
        socketChannelC server(pair.right());
        server.setSecret(secret);
        test::sendAll(pair.left(), genuineGreeting());
        pair.shutdownSend(pair.left());
        bool refused = false;  // the simulator went before it could prove anything
        try {
            server.serverHandshake(greetingCode);
        } catch (const std::string&) {
            refused = true;
        }
        EXPECT_EQ(refused, !secret.empty());
        pair.close(pair.right());
        const bytes sent = test::readToEnd(pair.left());
        if (secret.empty()) {
            EXPECT_EQ(sent, accepted());
            continue;
        }
        ASSERT_EQ(sent.size(), 4u + 32u);
        EXPECT_EQ(sent[0], greetingCode + 1);
        EXPECT_EQ(bytes(sent.begin() + 1, sent.begin() + 4),
                  bytes(std::begin(handshakeSecretAnswer), std::end(handshakeSecretAnswer)));
        EXPECT_EQ(std::string(sent.begin(), sent.end()).find(secret), std::string::npos);
        challenges.emplace_back(sent.begin() + 4, sent.end());
    }
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_NE(challenges[0], challenges[1]);
}

}  // namespace
}  // namespace vindar
