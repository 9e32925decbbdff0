// pipeChannelC over a real named pipe: gathered pieces in one stream, reads completed across many
// parts, flushes in step with the peer, and the system's texts when the peer leaves.
#include "transport/pipe_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "platform/named_pipes.h"
#include "support/private_runtime_dir.h"

using namespace win32;
using namespace std::chrono_literals;

namespace {

constexpr auto patience = 10s;

std::string systemText(DWORD code) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    EXPECT_GT(length, 0u);
    return std::string(text, length);
}

template <class T>
T waitFor(std::future<T>& pending) {
    if (pending.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not return";
        std::abort();  // a thread blocked for good cannot be joined; end the process instead of hanging
    }
    return pending.get();
}

// A connected pipe in a runtime directory of this test process's own, with the channel on the server
// end (as the pipe server uses it) and the client end read and written with the plain file calls.
class PipeChannel : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67";
        server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, 0, 1, 8192, 8192, 100, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
        client = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
        channel = std::make_unique<vindar::pipeChannelC>(server);
    }

    void TearDown() override {
        channel.reset();
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        if (server != INVALID_HANDLE_VALUE)
            CloseHandle(server);
    }

    std::string clientReads(std::size_t count) {
        std::string bytes(count, '\0');
        for (std::size_t done = 0; done < count;) {
            DWORD got = 0;
            if (!ReadFile(client, bytes.data() + done, static_cast<DWORD>(count - done), &got, nullptr)) {
                ADD_FAILURE() << "ReadFile failed with " << GetLastError();
                return {};
            }
            done += got;
        }
        return bytes;
    }

    void clientWrites(const std::string& bytes) {
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(client, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    }

    // A flush returns only once the client has read it all, so it runs beside the reading client.
    std::future<void> flushInBackground() {
        return std::async(std::launch::async, [this] { channel->flush(); });
    }

    vindar::test::privateRuntimeDirC runtimeDirectory;
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
    std::unique_ptr<vindar::pipeChannelC> channel;
};

TEST_F(PipeChannel, PiecesReachThePeerAsOneStreamInWriteOrder) {
    const char text[] = "abc";
    const char more[] = "de";
    channel->writeUChar(9);
    channel->writeUShort(3);
    channel->writeRef(text, 3);
    channel->writeRef(more, 0);  // nothing to send: skipped
    channel->writeRef(more, 2);
    channel->writeUChar(25);
    ASSERT_EQ(channel->pendingPieces().size(), 5u);

    auto flushed = flushInBackground();
    EXPECT_EQ(clientReads(9), std::string("\x09\x03\x00"
                                          "abcde\x19",
                                          9));
    waitFor(flushed);
    EXPECT_TRUE(channel->pendingPieces().empty());
    EXPECT_EQ(channel->copyUsed(), 0);
}

TEST_F(PipeChannel, ReadCompletesAcrossManyPartialReads) {
    // Far more than the socket holds at once, so the pipe hands it over in many parts.
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 251);
    auto written = std::async(std::launch::async, [&] { clientWrites(sent); });
    std::string received(sent.size(), '\0');
    channel->readBytes(received.data(), static_cast<std::uint32_t>(received.size()));
    waitFor(written);
    EXPECT_TRUE(received == sent);
}

// Reads of every size, small values and blocks larger than what one read of the pipe takes, mixed
// in one stream: each gets exactly its bytes in order, whatever arrived ahead of it, and a relay's
// readSome gets what was already read ahead before anything new.
TEST_F(PipeChannel, ValuesOfAStreamArriveInOrderWhateverTheSizesOfTheReads) {
    std::string sent(200000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 13 + i / 977);
    auto written = std::async(std::launch::async, [&] { clientWrites(sent); });
    std::string received;
    auto take = [&](std::uint32_t n) {
        std::string part(n, '\0');
        channel->readBytes(part.data(), n);
        received += part;
    };
    for (std::uint32_t n : {1u, 4u, 8u, 3u, 40000u, 2u, 16383u, 16384u, 16385u, 7u, 65536u})
        take(n);
    char block[100];
    const std::uint32_t some = channel->readSome(block, sizeof block);
    ASSERT_GT(some, 0u);
    received.append(block, some);
    take(static_cast<std::uint32_t>(sent.size() - received.size()));
    waitFor(written);
    EXPECT_TRUE(received == sent);
}

TEST_F(PipeChannel, ReadOfNothingMakesNoCall) {
    // On a handle that does not exist any call would fail, so nothing was called.
    vindar::pipeChannelC nowhere(reinterpret_cast<HANDLE>(424242));
    char unused = 0;
    EXPECT_NO_THROW(nowhere.readBytes(&unused, 0));
}

TEST_F(PipeChannel, FlushEndsInStepWithThePeer) {
    channel->writeBytes(std::string(600, 'q').data(), 600);
    auto flushed = flushInBackground();
    EXPECT_EQ(clientReads(599).size(), 599u);
    EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout) << "flush returned with a byte unread";
    EXPECT_EQ(clientReads(1), "q");
    waitFor(flushed);
}

TEST_F(PipeChannel, FreshChannelHandshakesWithoutBytesAndGrowsItsCopyAreaExactly) {
    EXPECT_EQ(channel->copyCapacity(), 1);
    channel->serverHandshake(200);
    clientWrites("\x04");
    EXPECT_EQ(channel->readUChar(), 4);  // the first byte is already a message code

    const std::string big(5000, 'b');
    channel->writeBytes(big.data(), 5000);
    EXPECT_EQ(channel->copyCapacity(), 5000);
    auto flushed = flushInBackground();
    EXPECT_EQ(clientReads(5000), big);  // nothing of the handshake came before it
    waitFor(flushed);
    EXPECT_EQ(channel->copyCapacity(), 5000);
}

TEST_F(PipeChannel, PeerThatLeavesEndsTheConnectionWithTheSystemText) {
    auto reading = std::async(std::launch::async, [&]() -> std::string {
        try {
            channel->readUChar();
        } catch (const std::string& text) {
            return text;
        }
        return "no failure";
    });
    EXPECT_EQ(reading.wait_for(20ms), std::future_status::timeout);
    CloseHandle(client);
    client = INVALID_HANDLE_VALUE;
    EXPECT_EQ(waitFor(reading), systemText(ERROR_BROKEN_PIPE));

    // Writing to it fails as well, and the message is discarded.
    channel->writeUInt(7);
    try {
        channel->flush();
        ADD_FAILURE() << "flush to a closed pipe succeeded";
    } catch (const std::string& text) {
        EXPECT_EQ(text, systemText(ERROR_NO_DATA));
    }
    EXPECT_TRUE(channel->pendingPieces().empty());
}

TEST_F(PipeChannel, ReadSomeAnswersWhatHasComeAndZeroOnceThePeerHasGone) {
    clientWrites("hello");
    char block[100];
    EXPECT_EQ(channel->readSome(block, sizeof block), 5u);
    EXPECT_EQ(std::string(block, 5), "hello");
    CloseHandle(client);
    client = INVALID_HANDLE_VALUE;
    EXPECT_EQ(channel->readSome(block, sizeof block), 0u);
}

TEST_F(PipeChannel, ChannelLeavesThePipeOpen) {
    channel.reset();
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(server, "still", 5, &put, nullptr)) << GetLastError();
    EXPECT_EQ(clientReads(5), "still");
}

}  // namespace
