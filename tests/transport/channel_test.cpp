// Tests of channelC: how writes gather into pieces, the copy area, and the wire form of values.
#include "transport/channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/socket_pair.h"
#include "transport/socket_channel.h"

namespace vindar {
namespace {

using bytes = std::vector<std::uint8_t>;
using test::socketPairC;

// A channel writing on one end of a loopback connection; sent() ends the sending side and answers
// everything the other end received.
struct writerFixture {
    // The order of these two members matters: the channel is built on a socket of the pair, so the
    // pair has to be constructed first, and it is destroyed last.
    socketPairC pair;
    socketChannelC channel{pair.left()};

    bytes sent() {
        // readToEnd returns only when the stream ends, so the sending side has to be shut down
        // before reading. A test therefore flushes first and calls sent() once, as its last step;
        // nothing can be written afterwards.
        pair.shutdownSend(pair.left());
        return test::readToEnd(pair.right());
    }
};

enum class pieceKind { copied, reference };
struct pieceShape {
    pieceKind kind;
    std::uint32_t length;
    bool operator==(const pieceShape&) const = default;
};

// Reduces the pending pieces to kind and length. A copied piece is recognised by its null buf: it
// has no address until flush places it in the copy area.
std::vector<pieceShape> shapes(const channelC& channel) {
    std::vector<pieceShape> out;
    for (const writePiece& p : channel.pendingPieces())
        out.push_back({p.buf == nullptr ? pieceKind::copied : pieceKind::reference, p.len});
    return out;
}

const char text[] = "abcdefgh";
// Gives the zero-length reference a real address to pass, since writeRef refuses a null one.
const std::uint8_t nothing[1] = {0};

struct pieceCase {
    const char* name;
    std::function<void(channelC&)> write;
    std::vector<pieceShape> pieces;
    bytes wire;
};

// Each case is checked twice: the pieces as they are gathered, then the bytes that arrive.
// Consecutive copied writes share one piece, while each writeRef adds its own and makes the next
// copied write start a new one.
TEST(Channel, PiecesFollowTheOrderOfCopiedAndReferenceWrites) {
    const std::vector<pieceCase> cases = {
        {"typed writes make one copied piece",
         [](channelC& c) {
             c.writeUChar(1);
             c.writeChar(-1);
             c.writeUShort(0x0302);
             c.writeShort(-2);
             c.writeUInt(0x07060504);
             c.writeInt(-3);
             c.writeInt64(0x0F0E0D0C0B0A0908);
             // Only the low three bytes are sent, lowest first: 0x33, 0x22, 0x11. They bring the
             // single piece to 25 bytes.
             c.writeSized(0x112233, 3);
         },
         {{pieceKind::copied, 1 + 1 + 2 + 2 + 4 + 4 + 8 + 3}},
         {1, 0xFF, 2, 3, 0xFE, 0xFF, 4, 5, 6, 7, 0xFD, 0xFF, 0xFF, 0xFF, 8, 9, 10, 11, 12, 13, 14, 15,
          0x33, 0x22, 0x11}},
        {"copied, reference, copied",
         [](channelC& c) {
             c.writeUChar(9);
             c.writeUShort(3);
             c.writeRef(text, 3);
             c.writeUChar(25);
         },
         {{pieceKind::copied, 3}, {pieceKind::reference, 3}, {pieceKind::copied, 1}},
         {9, 3, 0, 'a', 'b', 'c', 25}},
        {"two reference pieces in a row, then a new copied piece",
         [](channelC& c) {
             c.writeRef(text, 2);
             c.writeRef(text + 4, 4);
             c.writeUChar(7);
             c.writeUChar(8);
         },
         {{pieceKind::reference, 2}, {pieceKind::reference, 4}, {pieceKind::copied, 2}},
         {'a', 'b', 'e', 'f', 'g', 'h', 7, 8}},
        {"a zero-length reference piece sends nothing and splits the copies",
         [](channelC& c) {
             c.writeUChar(1);
             c.writeRef(nothing, 0);
             c.writeUChar(2);
         },
         {{pieceKind::copied, 1}, {pieceKind::reference, 0}, {pieceKind::copied, 1}},
         {1, 2}},
    };
    for (const pieceCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        writerFixture w;
        tc.write(w.channel);
        // The shapes have to be compared before flush, which empties the list of pieces and the
        // copy area.
        EXPECT_EQ(shapes(w.channel), tc.pieces);
        w.channel.flush();
        EXPECT_TRUE(w.channel.pendingPieces().empty());
        EXPECT_EQ(w.channel.copyUsed(), 0);
        EXPECT_EQ(w.sent(), tc.wire);
    }
}

// Copied pieces are placed in the copy area only at flush: one that grew after a reference piece was
// added must still be sent from where its bytes ended up.
TEST(Channel, CopiedPiecesSurviveTheCopyAreaMovingBetweenThem) {
    writerFixture w;
    w.channel.writeUChar(0xAA);
    w.channel.writeRef(text, 1);
    const bytes big(5000, 0x5C);
    // 5000 bytes do not fit the 2048 that the copy area starts with, so it has to grow while the
    // piece holding 0xAA is already pending.
    w.channel.writeBytes(big.data(), static_cast<std::uint32_t>(big.size()));
    w.channel.flush();
    bytes expected(2 + big.size(), 0x5C);
    expected[0] = 0xAA;
    expected[1] = 'a';
    EXPECT_EQ(w.sent(), expected);
}

TEST(Channel, CopyAreaGrowsToExactlyTheSizeNeededAndKeepsIt) {
    writerFixture w;
    EXPECT_EQ(w.channel.copyCapacity(), 2048);

    const bytes block(3000, 1);
    // Fills the area to its last byte, which must not make it grow. The 952 bytes that follow need
    // 2048 + 952 = 3000, and the capacity becomes just that.
    w.channel.writeBytes(block.data(), 2048);
    EXPECT_EQ(w.channel.copyCapacity(), 2048);
    w.channel.writeBytes(block.data(), 952);
    EXPECT_EQ(w.channel.copyCapacity(), 3000);
    w.channel.flush();
    EXPECT_EQ(w.channel.copyUsed(), 0);
    EXPECT_EQ(w.channel.copyCapacity(), 3000);

    // resetWrite has to take the used count back to 0 but keep the capacity. If the 2999 bytes
    // still counted, the next 3000 would need 5999; instead they fit exactly, and the one byte
    // after them raises the capacity to 3001.
    w.channel.writeBytes(block.data(), 2999);
    w.channel.resetWrite();
    EXPECT_EQ(w.channel.copyCapacity(), 3000);
    w.channel.writeBytes(block.data(), 3000);
    w.channel.writeUChar(2);
    EXPECT_EQ(w.channel.copyCapacity(), 3001);
}

TEST(Channel, ResetWriteDiscardsEverythingPending) {
    writerFixture w;
    w.channel.writeUInt(0xDEADBEEF);
    w.channel.writeRef(text, 8);
    w.channel.writeUChar(3);
    w.channel.resetWrite();
    EXPECT_TRUE(w.channel.pendingPieces().empty());
    EXPECT_EQ(w.channel.copyUsed(), 0);
    EXPECT_NO_THROW(w.channel.flush());  // nothing pending: nothing is sent
    // The channel stays usable after a reset, and this byte arriving alone shows that none of the
    // discarded writes reached the peer.
    w.channel.writeUChar(7);
    w.channel.flush();
    EXPECT_EQ(w.sent(), (bytes{7}));
}

TEST(Channel, DoubleOneIsItsEightLittleEndianBytes) {
    writerFixture w;
    // As IEEE 754 bits, 1.0 is 0x3FF0000000000000 and -2.0f is 0xC0000000, so on the wire the zero
    // bytes come first and the sign byte last.
    w.channel.writeDouble(1.0);
    w.channel.writeFloat(-2.0f);
    w.channel.flush();
    EXPECT_EQ(w.sent(), (bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0xC0}));
}

TEST(Channel, SizedWritesSendTheLowOrderBytesLowestFirst) {
    struct sizedCase {
        std::uint32_t value, count;
        bytes wire;
    };
    for (const sizedCase& tc : std::vector<sizedCase>{{0xAABBCCDD, 1, {0xDD}},
                                                     {0xAABBCCDD, 2, {0xDD, 0xCC}},
                                                     {0xAABBCCDD, 3, {0xDD, 0xCC, 0xBB}},
                                                     {0xAABBCCDD, 4, {0xDD, 0xCC, 0xBB, 0xAA}}}) {
        SCOPED_TRACE(tc.count);
        writerFixture w;
        w.channel.writeSized(tc.value, tc.count);
        w.channel.flush();
        EXPECT_EQ(w.sent(), tc.wire);
    }
}

TEST(Channel, SizedReadsAnswerAnUnsignedNumberOfThatManyBytes) {
    socketPairC pair;
    socketChannelC reader(pair.right());
    // Eleven bytes, used up by the reads below as 2 + 1 + 3 + 4 + 1. The last one, 0x80, is read
    // as a signed char and gives -128.
    test::sendAll(pair.left(), {0x34, 0x12, 0xFF, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x80});
    EXPECT_EQ(reader.readSized(2), 0x1234u);
    EXPECT_EQ(reader.readSized(1), 0xFFu);
    EXPECT_EQ(reader.readSized(3), 0x030201u);
    EXPECT_EQ(reader.readSized(4), 0xFFFFFFFFu);
    EXPECT_EQ(reader.readChar(), -128);
    // No bytes are left and the peer is still open, so the exception has to come from the count of
    // 5 itself, not from the data.
    EXPECT_THROW(reader.readSized(5), std::string);
}

TEST(Channel, TypedReadsAnswerWhatTypedWritesSent) {
    socketPairC pair;
    socketChannelC writer(pair.left());
    socketChannelC reader(pair.right());
    // The unsigned values lie above the signed maximum of their width (200 over 127, 65000 over
    // 32767), so a read with the wrong signedness would show. All 34 bytes can be written before
    // any is read, on one thread, because the kernel buffers them.
    writer.writeUChar(200);
    writer.writeChar(-100);
    writer.writeUShort(65000);
    writer.writeShort(-30000);
    writer.writeUInt(4000000000u);
    writer.writeInt(-2000000000);
    writer.writeFloat(0.25f);
    writer.writeDouble(-1e300);
    writer.writeInt64(-(std::int64_t{1} << 62));
    writer.flush();
    EXPECT_EQ(reader.readUChar(), 200);
    EXPECT_EQ(reader.readChar(), -100);
    EXPECT_EQ(reader.readUShort(), 65000);
    EXPECT_EQ(reader.readShort(), -30000);
    EXPECT_EQ(reader.readUInt(), 4000000000u);
    EXPECT_EQ(reader.readInt(), -2000000000);
    EXPECT_EQ(reader.readFloat(), 0.25f);
    EXPECT_EQ(reader.readDouble(), -1e300);
    EXPECT_EQ(reader.readInt64(), -(std::int64_t{1} << 62));
}

TEST(Channel, ReferenceWriteWithoutAnAddressIsRefused) {
    writerFixture w;
    EXPECT_THROW(w.channel.writeRef(nullptr, 4), std::string);
    // The refusal must leave no half-added piece behind for a later flush to send.
    EXPECT_TRUE(w.channel.pendingPieces().empty());
}

}  // namespace
}  // namespace vindar
