// simulator_vanishes_test.cpp: simulators that die while their call waits for Zelmar or runs in it.
//
// A dying simulator's socket is closed by the system, in order or with a reset when it had unread
// data. Either way only its own connection may end: the call it left behind still runs or is
// dropped, no thread is left behind, and the other simulators keep being served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/winsock2.h"
#include "support/held_function.h"
#include "support/plus_one.h"
#include "support/process_threads.h"
#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "transport/handshake_codes.h"
#include "transport/socket_channel.h"
#include "transport/socket_wrappers.h"

namespace {

using namespace std::chrono_literals;

enum class death { orderly, reset };

// A simulator over a socket of our own, so that its death can be a reset: what the system does to
// a killed process's socket that still has unread data.
struct mortalC {
    mortalC(std::uint16_t port) {
        s = vindar::createSocket();
        win32::sockaddr_in where{};
        where.sin_family = win32::AF_INET;
        where.sin_port = win32::htons(port);
        where.sin_addr.s_addr = win32::htonl(win32::INADDR_LOOPBACK);
        if (win32::connect(s, reinterpret_cast<win32::sockaddr*>(&where), sizeof where) != 0)
            throw std::string("connect failed");
        auto channel = std::make_unique<vindar::socketChannelC>(s);
        channel->clientHandshake(vindar::greetingCode);
        sim = std::make_unique<tresso::serverConnectionC>(std::move(channel), [] {});
    }
    ~mortalC() { die(death::orderly); }

    void die(death how) {
        if (s == win32::INVALID_SOCKET) return;
        if (how == death::reset) {
            win32::linger abortive{1, 0};
            win32::setsockopt(s, win32::SOL_SOCKET, win32::SO_LINGER, reinterpret_cast<const char*>(&abortive),
                              sizeof abortive);
        }
        win32::closesocket(s);
        s = win32::INVALID_SOCKET;
    }

    win32::SOCKET s = win32::INVALID_SOCKET;
    std::unique_ptr<tresso::serverConnectionC> sim;
};

class SimulatorVanishes : public ::testing::TestWithParam<death> {
protected:
    SimulatorVanishes() : held(vindar.host, "hold") {
        win32::WSADATA data;
        win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
        vindar::test::definePlusOne(vindar.host);
        vindar.host.defineFunction("counted", [this](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
            ++countedCalls;
            plhs[0] = zxCreateStructMatrix(0, 0, 0, nullptr);
            if (nlhs >= 2) plhs[1] = zxCreateDoubleScalar(1.0);
        });
        vindar.startSocketServer();
        bystander = std::make_unique<vindar::test::plusOneClientC>(vindar.connect());
        EXPECT_EQ(bystander->call(1, 1), "");
        // Host, listener, manager, the bystander's connection and the test itself.
        threadsBefore = vindar::test::processThreads();
    }

    std::unique_ptr<mortalC> mortal(const char* function) {
        auto m = std::make_unique<mortalC>(vindar.port);
        m->sim->registerFunction(1, function, 0, {}, {});
        return m;
    }

    vindar::test::vindarHostC vindar;
    vindar::test::heldFunctionC held;
    std::unique_ptr<vindar::test::plusOneClientC> bystander;
    std::atomic<int> countedCalls{0};
    std::size_t threadsBefore = 0;
};

// The call runs in Zelmar when its simulator dies; its reply has nowhere to go.
TEST_P(SimulatorVanishes, WhileItsCallRuns) {
    auto victim = mortal("hold");
    victim->sim->call(1, 5);
    victim->sim->flush();
    // No status may be asked from here to the release: it would wait for Zelmar's thread too.
    ASSERT_TRUE(held.waitHeld());
    victim->die(GetParam());
    held.release();
    EXPECT_TRUE(vindar.waitConnections(1)) << "the dead simulator's connection was not ended";
    EXPECT_EQ(bystander->call(2, 2), "");
    EXPECT_TRUE(vindar::test::waitThreadsAtMost(threadsBefore)) << "a connection thread was left behind";
}

// Eight calls wait behind a held one when their simulators die. Dying in order, each call had
// arrived whole before the end of its stream, so each still runs; a reset may take it unread.
TEST_P(SimulatorVanishes, WhileTheirCallsWaitForZelmar) {
    auto holder = mortal("hold");
    holder->sim->call(1, 5);
    holder->sim->flush();
    ASSERT_TRUE(held.waitHeld());
    std::vector<std::unique_ptr<mortalC>> victims;
    for (int i = 0; i < 8; ++i) {
        victims.push_back(mortal("counted"));
        victims.back()->sim->call(1, 10 + i);
        victims.back()->sim->flush();
    }
    for (auto& v : victims) v->die(GetParam());
    held.release();
    EXPECT_EQ(holder->sim->readReply(20s).status, tresso::replyStatus::noNextTime);
    EXPECT_TRUE(vindar.waitConnections(2)) << "a dead simulator's connection was not ended";
    if (GetParam() == death::orderly) {
        EXPECT_TRUE(vindar::test::waitUntil([&] { return countedCalls == 8; })) << countedCalls << " of 8 ran";
    }
    EXPECT_EQ(bystander->call(3, 3), "");
    holder.reset();
    EXPECT_TRUE(vindar.waitConnections(1));
    EXPECT_TRUE(vindar::test::waitThreadsAtMost(threadsBefore)) << "a connection thread was left behind";
}

INSTANTIATE_TEST_SUITE_P(Deaths, SimulatorVanishes, ::testing::Values(death::orderly, death::reset),
                         [](const ::testing::TestParamInfo<death>& info) {
                             return info.param == death::orderly ? std::string("Orderly") : std::string("Reset");
                         });

}  // namespace
