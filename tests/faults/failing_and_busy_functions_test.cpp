// failing_and_busy_functions_test.cpp: Zelmar functions that fail, or hold Zelmar for seconds, under load.
//
// A failing function is answered on its own connection and nowhere else; one that keeps Zelmar's
// thread busy delays everybody's calls but loses none of them and crosses no replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock2.h"
#include "support/plus_one.h"
#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "zelmar.h"

namespace {

using namespace std::chrono_literals;
using vindar::test::plusOneClientC;

// Runs calls of plusone on n connections at once, each with values of its own; answers the first
// thing that went wrong on any of them (empty when nothing did) and the slowest reply seen.
struct crowdC {
    std::string failure;
    std::chrono::milliseconds slowest{0};
};
crowdC crowd(vindar::test::vindarHostC& vindar, int connections, int calls) {
    std::vector<std::unique_ptr<plusOneClientC>> clients;
    for (int c = 0; c < connections; ++c) clients.push_back(std::make_unique<plusOneClientC>(vindar.connect()));
    std::vector<std::string> failures(connections);
    std::vector<std::chrono::milliseconds> slowest(connections, 0ms);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < calls && failures[c].empty(); ++i) {
                const auto start = std::chrono::steady_clock::now();
                failures[c] = clients[c]->call(c * 100000 + i, i + 1);
                slowest[c] = std::max(slowest[c], std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start));
            }
        });
    }
    for (auto& t : threads) t.join();
    crowdC result;
    for (int c = 0; c < connections; ++c) {
        if (result.failure.empty() && !failures[c].empty()) result.failure = "connection " + std::to_string(c) + ": " + failures[c];
        result.slowest = std::max(result.slowest, slowest[c]);
    }
    return result;
}

class FailingAndBusyFunctions : public ::testing::Test {
protected:
    FailingAndBusyFunctions() {
        win32::WSADATA data;
        win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
        vindar::test::definePlusOne(vindar.host);
        vindar.host.defineFunction("fails", [](int, zxArray*[], int, const zxArray*[]) {
            zexErrMsgIdAndTxt("test:fails", "it failed on purpose");
        });
        vindar.host.defineFunction("failslong", [](int, zxArray*[], int, const zxArray*[]) {
            const std::string text(70000, 'e');
            zexErrMsgIdAndTxt("test:long", "%s", text.c_str());
        });
        // Two seconds on Zelmar's thread without serving anything, as a long computation does.
        vindar.host.defineFunction("busytwo", [this](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
            busyStarted = true;
            zxArray* seconds[1] = {zxCreateDoubleScalar(2.0)};
            zexCallZelmar(0, nullptr, 1, seconds, "busy");
            zxDestroyArray(seconds[0]);
            plhs[0] = zxCreateStructMatrix(0, 0, 0, nullptr);
            if (nlhs >= 2) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
        });
        vindar.startSocketServer();
    }

    vindar::test::vindarHostC vindar;
    std::atomic<bool> busyStarted{false};
};

TEST_F(FailingAndBusyFunctions, AFailingFunctionIsAnsweredOnItsOwnConnectionWhileOthersCall) {
    auto failing = vindar.connect();
    failing->registerFunction(1, "fails", 0, {}, {});
    failing->registerFunction(2, "failslong", 0, {}, {});
    failing->registerInteger(1, "tb/d", -100, 100);
    failing->registerInteger(2, "tb/q", -100, 100);
    failing->registerFunction(3, "plusone", 0, {1}, {2});

    std::string othersFailed;
    std::thread others([&] { othersFailed = crowd(vindar, 4, 200).failure; });

    struct step {
        std::int32_t function;
        tresso::replyStatus status;
        std::size_t textLength;
    };
    // The same failure twice is answered in full once; a success in between forgets it; a text too
    // long for its 16-bit length is cut, and the stream stays in step behind it.
    const step steps[] = {{1, tresso::replyStatus::error, 20},     {1, tresso::replyStatus::sameError, 20},
                          {3, tresso::replyStatus::nextTime, 0},   {1, tresso::replyStatus::error, 20},
                          {2, tresso::replyStatus::error, 65535},  {2, tresso::replyStatus::sameError, 65535},
                          {3, tresso::replyStatus::nextTime, 0}};
    int time = 0;
    for (const step& s : steps) {
        SCOPED_TRACE("call " + std::to_string(time));
        const std::int32_t d[] = {time};
        failing->portIntegers(1, d);
        failing->call(s.function, ++time);
        const tresso::callReplyC reply = failing->readReply(20s);
        EXPECT_EQ(reply.status, s.status);
        EXPECT_EQ(reply.errorText.size(), s.textLength);
        if (s.function == 3) {
            EXPECT_EQ(reply.at(2).integers(), std::vector<std::int32_t>{time});
        }
    }
    others.join();
    EXPECT_EQ(othersFailed, "");
}

TEST_F(FailingAndBusyFunctions, AFunctionThatKeepsZelmarBusyForSecondsDelaysOthersButLosesNothing) {
    auto busy = vindar.connect();
    busy->registerFunction(1, "busytwo", 0, {}, {});
    busy->call(1, 1);
    busy->flush();
    ASSERT_TRUE(vindar::test::waitUntil([&] { return busyStarted.load(); }));
    const crowdC others = crowd(vindar, 8, 25);
    EXPECT_EQ(others.failure, "");
    EXPECT_EQ(busy->readReply(20s).status, tresso::replyStatus::noNextTime);
    std::printf("8 connections x 25 calls behind a 2 s busy host: slowest reply %lld ms\n",
                static_cast<long long>(others.slowest.count()));
}

}  // namespace
