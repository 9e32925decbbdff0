// A channel's read deadline over each real transport: a TCP socket, a pipe over its shared rings and a
// pipe over its socket. A silent peer and one that trickles a byte at a time both end in a time-out at
// the one deadline of the message; a peer that leaves ends the read as a lost peer, long before it;
// bytes that are there are taken even once the deadline has passed; a flush that waits for a peer
// that reads nothing ends at it too.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/named_pipes.h"
#include "support/private_runtime_dir.h"
#include "support/socket_pair.h"
#include "transport/failure.h"
#include "transport/pipe_channel.h"
#include "transport/socket_channel.h"

using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;

namespace {

constexpr auto patience = 10s;

// One connection: the channel under test reads, the peer writes and may leave.
class peerLinkC {
public:
    virtual ~peerLinkC() = default;
    virtual vindar::channelC& reader() = 0;
    virtual void send(const bytes& b) = 0;
    virtual void leave() = 0;
    // Whether count bytes sent have arrived at the reader, without taking them.
    virtual bool arrived(std::uint32_t count) = 0;
};

class socketLinkC : public peerLinkC {
public:
    socketLinkC() : channel(pair.left()) {}
    vindar::channelC& reader() override { return channel; }
    void send(const bytes& b) override { vindar::test::sendAll(pair.right(), b); }
    void leave() override { pair.close(pair.right()); }
    bool arrived(std::uint32_t count) override { return vindar::test::waitArrived(pair.left(), count, patience); }

private:
    vindar::test::socketPairC pair;
    vindar::socketChannelC channel;
};

// The channel on the server end, as the pipe server has it; the peer writes the client end.
class pipeLinkC : public peerLinkC {
public:
    explicit pipeLinkC(bool rings) {
        const char* name = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67";
        server = win32::CreateNamedPipeA(name, win32::PIPE_ACCESS_DUPLEX, 0, 1, 8192, 8192, 100, nullptr);
        EXPECT_NE(server, win32::INVALID_HANDLE_VALUE) << win32::GetLastError();
        // The client end asks for rings unless told not to, when it opens.
        if (!rings) ::setenv("VINDAR_PIPE_RINGS", "0", 1);
        client = win32::CreateFileA(name, win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                                    win32::OPEN_EXISTING, 0, nullptr);
        ::unsetenv("VINDAR_PIPE_RINGS");
        EXPECT_NE(client, win32::INVALID_HANDLE_VALUE) << win32::GetLastError();
        channel = std::make_unique<vindar::pipeChannelC>(server);
    }
    ~pipeLinkC() override {
        channel.reset();
        leave();
        win32::CloseHandle(server);
    }
    vindar::channelC& reader() override { return *channel; }
    void send(const bytes& b) override {
        win32::DWORD put = 0;
        ASSERT_TRUE(win32::WriteFile(client, b.data(), static_cast<win32::DWORD>(b.size()), &put, nullptr));
    }
    void leave() override {
        if (client != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(client);
        client = win32::INVALID_HANDLE_VALUE;
    }
    bool arrived(std::uint32_t count) override {
        return vindar::test::waitUntil(
            [&] {
                win32::DWORD available = 0;
                return win32::PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr) && available >= count;
            },
            patience);
    }

private:
    vindar::test::privateRuntimeDirC runtimeDirectory;
    win32::HANDLE server = win32::INVALID_HANDLE_VALUE;
    win32::HANDLE client = win32::INVALID_HANDLE_VALUE;
    std::unique_ptr<vindar::pipeChannelC> channel;
};

enum class transportE { socket, pipeRings, pipeSocket };

const char* nameOf(transportE transport) {
    switch (transport) {
    case transportE::socket: return "socket";
    case transportE::pipeRings: return "pipeRings";
    default: return "pipeSocket";
    }
}
void PrintTo(transportE transport, std::ostream* out) { *out << nameOf(transport); }

std::unique_ptr<peerLinkC> makeLink(transportE transport) {
    if (transport == transportE::socket) return std::make_unique<socketLinkC>();
    return std::make_unique<pipeLinkC>(transport == transportE::pipeRings);
}

enum class outcomeE { read, timedOut, peerLost };

struct readResultC {
    outcomeE outcome;
    std::chrono::steady_clock::duration took;
    bytes got;
};

// Reads count bytes under a deadline limit from now on a thread of the test's own, which the test
// waits for within its patience: a read that hangs fails the test instead of holding it.
readResultC boundedRead(vindar::channelC& channel, std::uint32_t count, std::chrono::milliseconds limit) {
    auto reading = std::async(std::launch::async, [&] {
        readResultC result{outcomeE::read, {}, bytes(count)};
        const auto start = std::chrono::steady_clock::now();
        try {
            const vindar::readDeadlineC bound(channel, limit);
            channel.readBytes(result.got.data(), count);
        } catch (const vindar::failure::timedOutC&) {
            result.outcome = outcomeE::timedOut;
        } catch (const std::string&) {
            result.outcome = outcomeE::peerLost;
        }
        result.took = std::chrono::steady_clock::now() - start;
        return result;
    });
    if (reading.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "the bounded read did not return";
        std::abort();  // a thread blocked for good cannot be joined
    }
    return reading.get();
}

// Sends a byte at a time until stopped, a few milliseconds apart: each byte comes well within the
// deadline of the one before, but the whole message would take far longer than the deadline.
class tricklerC {
public:
    explicit tricklerC(peerLinkC& link) {
        sending = std::async(std::launch::async, [this, &link] {
            std::unique_lock held(lock);
            for (int i = 0; i < 2000; ++i) {
                link.send({static_cast<std::uint8_t>(i)});
                if (stopped.wait_for(held, 5ms, [this] { return stop; })) return;
            }
        });
    }
    ~tricklerC() {
        {
            std::lock_guard held(lock);
            stop = true;
        }
        stopped.notify_all();
        EXPECT_EQ(sending.wait_for(patience), std::future_status::ready);
    }

private:
    std::mutex lock;
    std::condition_variable stopped;
    bool stop = false;
    std::future<void> sending;
};

class ReadDeadline : public ::testing::TestWithParam<transportE> {
protected:
    std::unique_ptr<peerLinkC> link = makeLink(GetParam());
};

TEST_P(ReadDeadline, ASilentPeerTimesOutAtTheDeadline) {
    const readResultC result = boundedRead(link->reader(), 4, 100ms);
    EXPECT_EQ(result.outcome, outcomeE::timedOut);
    EXPECT_GE(result.took, 100ms);
}

TEST_P(ReadDeadline, APeerThatTricklesCannotStretchTheDeadline) {
    tricklerC trickler(*link);
    // 1000 bytes at one every 5 ms would take 5 s; a deadline per received piece would never run out.
    const readResultC result = boundedRead(link->reader(), 1000, 200ms);
    EXPECT_EQ(result.outcome, outcomeE::timedOut);
    EXPECT_GE(result.took, 200ms);
    EXPECT_LT(result.took, 4s);
}

TEST_P(ReadDeadline, APeerThatLeavesEndsTheReadAsALostPeerBeforeTheDeadline) {
    link->send({1, 2});
    link->leave();
    const readResultC result = boundedRead(link->reader(), 10, 60s);
    EXPECT_EQ(result.outcome, outcomeE::peerLost);
    EXPECT_LT(result.took, patience);
}

TEST_P(ReadDeadline, AMessageThatComesInTimeIsReadWholeAndLaterReadsWaitAgain) {
    link->send({1, 2, 3});
    link->send({4, 5});
    const readResultC result = boundedRead(link->reader(), 5, 10s);
    ASSERT_EQ(result.outcome, outcomeE::read);
    EXPECT_EQ(result.got, (bytes{1, 2, 3, 4, 5}));
    // The scope took its deadline away: a read without one waits for its bytes, however late.
    EXPECT_EQ(link->reader().deadline(), std::nullopt);
}

TEST_P(ReadDeadline, BytesThatAreThereAreTakenEvenPastTheDeadline) {
    link->send({7, 8, 9});
    ASSERT_TRUE(link->arrived(3));
    // A deadline that has passed already only looks: what is there is read, then nothing waits.
    link->reader().setReadDeadline(std::chrono::steady_clock::now() - 1ms);
    std::uint8_t got[3] = {};
    link->reader().readBytes(got, 3);
    EXPECT_EQ(bytes(got, got + 3), (bytes{7, 8, 9}));
    EXPECT_THROW(link->reader().readBytes(got, 1), vindar::failure::timedOutC);
    link->reader().setReadDeadline(std::nullopt);
}

// A limit beyond what the clock counts would overflow its sum with now: it stands for no limit.
TEST_P(ReadDeadline, ALimitBeyondTheClockIsNoLimit) {
    link->send({4});
    const vindar::readDeadlineC bound(link->reader(), std::chrono::milliseconds::max());
    EXPECT_EQ(link->reader().deadline(), std::nullopt);
    EXPECT_EQ(link->reader().readUChar(), 4);
}

// A flush to a peer that reads nothing ends at the deadline wherever it would wait for the peer: a
// pipe's always (it waits until the peer has read the message), a socket's when the message is larger
// than the system buffers; a small message's send is done once the system holds it.
TEST_P(ReadDeadline, AFlushThatThePeerNeverReadsEndsAtTheDeadline) {
    vindar::channelC& channel = link->reader();
    const std::vector<std::uint8_t> small(3, 1), large(32 << 20, 2);
    for (const std::vector<std::uint8_t>* message : {&small, &large}) {
        channel.writeBytes(message->data(), static_cast<std::uint32_t>(message->size()));
        auto flushing = std::async(std::launch::async, [&] {
            const vindar::readDeadlineC bound(channel, 100ms);
            try {
                channel.flush();
                return outcomeE::read;
            } catch (const vindar::failure::timedOutC&) {
                return outcomeE::timedOut;
            }
        });
        if (flushing.wait_for(patience) != std::future_status::ready) {
            ADD_FAILURE() << "the bounded flush of " << message->size() << " bytes did not return";
            std::abort();  // a thread blocked for good cannot be joined
        }
        const bool waitsForThePeer = message == &large || GetParam() != transportE::socket;
        EXPECT_EQ(flushing.get(), waitsForThePeer ? outcomeE::timedOut : outcomeE::read) << message->size();
        EXPECT_TRUE(channel.pendingPieces().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ReadDeadline,
                         ::testing::Values(transportE::socket, transportE::pipeRings, transportE::pipeSocket),
                         [](const ::testing::TestParamInfo<transportE>& info) { return std::string(nameOf(info.param)); });

}  // namespace
