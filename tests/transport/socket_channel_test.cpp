// Tests of socketChannelC: the look-ahead, reassembly of split messages, gathered sends, failures.
#include "transport/socket_channel.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "support/socket_pair.h"
#include "transport/failure.h"
#include "transport/handshake_codes.h"

namespace vindar {
namespace {

using bytes = std::vector<std::uint8_t>;
using test::socketPairC;

bytes sequence(std::size_t n, std::uint8_t start = 0) {
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

TEST(SocketChannel, HandshakeAndFirstMessageInOneSegmentNeedOneReceive) {
    socketPairC pair;
    socketChannelC server(pair.right());
    bytes segment{greetingCode};
    segment.insert(segment.end(), std::begin(handshakeIdentification), std::end(handshakeIdentification));
    segment.insert(segment.end(), {handshakeVersionMajor, handshakeVersionMinor, handshakePlatform});
    // A call request: code, function id, time high word, time low word.
    segment.insert(segment.end(), {4, 7, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0});
    test::sendAll(pair.left(), segment);
    ASSERT_TRUE(test::waitArrived(pair.right(), static_cast<std::uint32_t>(segment.size())));

    server.serverHandshake(greetingCode);
    EXPECT_EQ(server.systemReceives(), 1u);
    EXPECT_EQ(server.lookAheadHeld(), 13);
    EXPECT_EQ(server.readUChar(), 4);
    EXPECT_EQ(server.readInt(), 7);
    EXPECT_EQ(server.readInt(), 0);
    EXPECT_EQ(server.readUInt(), 16u);
    EXPECT_EQ(server.systemReceives(), 1u);
    EXPECT_EQ(server.lookAheadHeld(), 0);
    EXPECT_EQ(server.lookAheadOffset(), 0);
}

TEST(SocketChannel, ReadOfExactlyWhatIsHeldEmptiesTheLookAhead) {
    socketPairC pair;
    socketChannelC reader(pair.right());
    test::sendAll(pair.left(), sequence(11));
    ASSERT_TRUE(test::waitArrived(pair.right(), 11));

    EXPECT_EQ(reader.readUChar(), 0);
    EXPECT_EQ(reader.lookAheadHeld(), 10);
    EXPECT_EQ(reader.lookAheadOffset(), 0);
    bytes got(4);
    reader.readBytes(got.data(), 4);
    EXPECT_EQ(got, sequence(4, 1));
    EXPECT_EQ(reader.lookAheadHeld(), 6);
    EXPECT_EQ(reader.lookAheadOffset(), 4);
    got.resize(6);
    reader.readBytes(got.data(), 6);
    EXPECT_EQ(got, sequence(6, 5));
    EXPECT_EQ(reader.lookAheadHeld(), 0);
    EXPECT_EQ(reader.lookAheadOffset(), 0);
    EXPECT_EQ(reader.systemReceives(), 1u);
}

TEST(SocketChannel, ReadLargerThanHeldTakesHeldBytesThenReadsAtMostTheLookAheadAhead) {
    constexpr auto ahead = static_cast<std::size_t>(socketChannelC::lookAheadSize);
    socketPairC pair;
    socketChannelC reader(pair.right());
    const bytes stream = sequence(ahead + 3000);
    test::sendAll(pair.left(), bytes(stream.begin(), stream.begin() + 5));
    ASSERT_TRUE(test::waitArrived(pair.right(), 5));
    EXPECT_EQ(reader.readUChar(), 0);
    EXPECT_EQ(reader.lookAheadHeld(), 4);

    test::sendAll(pair.left(), bytes(stream.begin() + 5, stream.end()));
    ASSERT_TRUE(test::waitArrived(pair.right(), stream.size() - 5));
    bytes got(10);
    reader.readBytes(got.data(), 10);
    EXPECT_EQ(got, bytes(stream.begin() + 1, stream.begin() + 11));
    EXPECT_EQ(reader.lookAheadHeld(), static_cast<std::int32_t>(ahead));
    EXPECT_EQ(reader.lookAheadOffset(), 0);
    EXPECT_EQ(reader.systemReceives(), 2u);

    // The rest arrives whole, wherever the receive boundaries fall.
    got.resize(stream.size() - 11);
    reader.readBytes(got.data(), static_cast<std::uint32_t>(got.size()));
    EXPECT_EQ(got, bytes(stream.begin() + 11, stream.end()));
}

// A peer that delivers a message in two segments split at every byte offset: each split lands in a
// different place of the typed reads, and the values must come out whole every time.
TEST(SocketChannel, MessageSplitAtEveryOffsetReassembles) {
    socketPairC pair;
    socketChannelC writer(pair.left());
    socketChannelC reader(pair.right());
    writer.writeUChar(25);
    writer.writeInt(-7);
    writer.writeUShort(0xBEEF);
    writer.writeDouble(2.5);
    writer.writeInt64(-1234567890123);
    writer.writeSized(0xC0FFEE, 3);
    writer.writeFloat(-0.5f);
    // Take the message's bytes from the wire once, to replay them in pieces.
    writer.flush();
    const std::size_t size = 1 + 4 + 2 + 8 + 8 + 3 + 4;
    bytes message(size);
    reader.readBytes(message.data(), size);

    for (std::size_t split = 1; split < size; ++split) {
        SCOPED_TRACE(split);
        // The first part has arrived whole before the reader starts, so its first receive takes
        // exactly that part; the rest is sent only once that receive has returned, so the reader
        // meets the split.
        test::sendAll(pair.left(), bytes(message.begin(), message.begin() + split));
        ASSERT_TRUE(test::waitArrived(pair.right(), static_cast<std::uint32_t>(split)));
        const std::uint64_t receivesBefore = reader.systemReceives();
        auto values = std::async(std::launch::async, [&] {
            EXPECT_EQ(reader.readUChar(), 25);
            EXPECT_EQ(reader.readInt(), -7);
            EXPECT_EQ(reader.readUShort(), 0xBEEF);
            EXPECT_EQ(reader.readDouble(), 2.5);
            EXPECT_EQ(reader.readInt64(), -1234567890123);
            EXPECT_EQ(reader.readSized(3), 0xC0FFEEu);
            EXPECT_EQ(reader.readFloat(), -0.5f);
        });
        ASSERT_TRUE(test::waitUntil([&] { return reader.systemReceives() > receivesBefore; }));
        test::sendAll(pair.left(), bytes(message.begin() + split, message.end()));
        values.get();
        EXPECT_EQ(reader.systemReceives(), receivesBefore + 2);
        EXPECT_EQ(reader.lookAheadHeld(), 0);
    }
}

TEST(SocketChannel, PeerClosingMidReadFailsAfterStoringWhatArrived) {
    socketPairC pair;
    socketChannelC reader(pair.right());
    test::sendAll(pair.left(), {1, 2, 3});
    pair.close(pair.left());
    bytes got(8, 0xEE);
    try {
        reader.readBytes(got.data(), 8);
        FAIL() << "the read did not fail";
    } catch (const failure::closedByPeerC& text) {
        // Its kind for whoever needs to know it, and still the text for whoever catches texts.
        EXPECT_EQ(text, "Socket connection was closed by the other side");
    }
    EXPECT_EQ(got, (bytes{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// A reset is an end of the connection like an orderly close, but the channel closes the socket itself.
TEST(SocketChannel, ResetDuringReadClosesTheSocket) {
    socketPairC pair;
    socketChannelC reader(pair.right());
    const win32::linger abort{1, 0};
    ASSERT_EQ(win32::setsockopt(pair.left(), win32::SOL_SOCKET, win32::SO_LINGER,
                                reinterpret_cast<const char*>(&abort), sizeof abort),
              0);
    pair.close(pair.left());
    try {
        reader.readUChar();
        FAIL() << "the read did not fail";
    } catch (const failure::closedByPeerC& text) {
        // Its kind for whoever needs to know it, and still the text for whoever catches texts.
        EXPECT_EQ(text, "Socket connection was closed by the other side");
    }
    EXPECT_EQ(win32::closesocket(pair.right()), win32::SOCKET_ERROR);
    EXPECT_EQ(win32::WSAGetLastError(), 10038);
}

TEST(SocketChannel, ReceiveFailureNamesTheSocketError) {
    socketPairC pair;
    socketChannelC reader(pair.right());
    pair.close(pair.right());
    try {
        reader.readUChar();
        FAIL() << "the read did not fail";
    } catch (const failure::socketErrorC& text) {
        EXPECT_EQ(text, "Socket Receive Failed Sock Failure ID =10038 Socket operation on non-socket\n");
        EXPECT_EQ(text.code(), 10038);
    }
}

TEST(SocketChannel, FailedSendNamesTheErrorAndDiscardsThePieces) {
    socketPairC pair;
    socketChannelC writer(pair.left());
    pair.close(pair.left());
    writer.writeUInt(1);
    writer.writeRef("abc", 3);
    try {
        writer.flush();
        FAIL() << "the send did not fail";
    } catch (const failure::socketErrorC& text) {
        EXPECT_EQ(text, "Socket Send Failed Sock Failure ID =10038 Socket operation on non-socket\n");
        EXPECT_EQ(text.code(), 10038);
    }
    EXPECT_TRUE(writer.pendingPieces().empty());
    EXPECT_EQ(writer.copyUsed(), 0);
}

// A reply with hundreds of changed ports has two pieces per port, more than one system call takes;
// the peer must still receive every byte in order.
TEST(SocketChannel, FlushOfThousandsOfPiecesArrivesInOrder) {
    socketPairC pair;
    socketChannelC writer(pair.left());
    const bytes values = sequence(256);
    bytes expected;
    for (int port = 0; port < 1500; ++port) {
        writer.writeUChar(25);
        writer.writeInt(port);
        writer.writeRef(values.data() + port % 200, 17);
        expected.push_back(25);
        for (int shift = 0; shift < 32; shift += 8)
            expected.push_back(static_cast<std::uint8_t>(port >> shift));
        expected.insert(expected.end(), values.begin() + port % 200, values.begin() + port % 200 + 17);
    }
    EXPECT_EQ(writer.pendingPieces().size(), 3000u);
    auto received = std::async(std::launch::async, [&] { return test::readToEnd(pair.right()); });
    writer.flush();
    pair.shutdownSend(pair.left());
    EXPECT_EQ(received.get(), expected);
}

TEST(SocketChannel, ReadSomeServesTheLookAheadFirstAndAnswersZeroAtTheEnd) {
    socketPairC pair;
    socketChannelC reader(pair.right());
    test::sendAll(pair.left(), sequence(6));
    ASSERT_TRUE(test::waitArrived(pair.right(), 6));
    EXPECT_EQ(reader.readUChar(), 0);
    char block[100];
    EXPECT_EQ(reader.readSome(block, 3), 3u);
    EXPECT_EQ(reader.readSome(block, 100), 2u);
    EXPECT_EQ(block[1], 5);
    pair.shutdownSend(pair.left());
    EXPECT_EQ(reader.readSome(block, 100), 0u);
}

}  // namespace
}  // namespace vindar
