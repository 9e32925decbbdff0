// deferred_wakes_test.cpp: wakes that one thread hands over and helpers make, none lost.
#include "hostthread/deferred_wakes.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "hostthread/gate.h"
#include "support/socket_pair.h"

namespace vindar {
namespace {

using namespace std::chrono_literals;

// Whether the kernel has the thread asleep (state S in its stat line).
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A thread asleep on a gate, opened without a wake, is woken by whoever the wake was handed to: a
// helper between its looks, or one as it leaves, or (with no helper to take it) the thread that
// opened the gate. Each way the sleeper sees the value of the open.
TEST(DeferredWakes, AHandedWakeIsMadeByAHelperOrByTheLastToLeave) {
    enum class byE { help, leave, none };
    for (byE by : {byE::help, byE::leave, byE::none}) {
        SCOPED_TRACE(static_cast<int>(by));
        gateC gate;
        std::atomic<pid_t> sleeperTid{0};
        auto sleeper = std::async(std::launch::async, [&] {
            sleeperTid = ::gettid();
            return gate.wait();
        });
        ASSERT_TRUE(test::waitUntil([&] { return sleeperTid.load() != 0 && asleep(sleeperTid.load()); }));
        deferredWakesC wakes;
        void* word = gate.sleepWord();
        ASSERT_TRUE(gate.openQuietly(gateValueE::jobUnwound)) << "the sleeper did not say it sleeps";
        switch (by) {
        case byE::help:
            wakes.join();
            EXPECT_TRUE(wakes.hand(word));
            wakes.help();
            ASSERT_EQ(sleeper.wait_for(20s), std::future_status::ready);
            wakes.leave();
            break;
        case byE::leave:
            wakes.join();
            EXPECT_TRUE(wakes.hand(word));
            wakes.leave();
            break;
        case byE::none:
            EXPECT_FALSE(wakes.hand(word));
            EXPECT_EQ(wakes.handedSoFar(), 0u);
            gateC::wakeSleepersOf(word);
            break;
        }
        ASSERT_EQ(sleeper.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(sleeper.get(), gateValueE::jobUnwound);
    }
}

// One thread opens the gates of many sleepers and hands their wakes over while helpers come and
// go; every sleeper is woken, whoever made the wake. ThreadSanitizer watches the ring.
TEST(DeferredWakes, EverySleeperIsWokenWhileHelpersComeAndGo) {
    deferredWakesC wakes;
    std::atomic<bool> done{false};
    std::vector<std::future<void>> helpers;
    for (int h = 0; h < 3; ++h)
        helpers.push_back(std::async(std::launch::async, [&] {
            while (!done.load()) {
                wakes.join();
                for (int i = 0; i < 20; ++i) wakes.help();
                wakes.leave();
            }
        }));
    constexpr int rounds = 100;
    constexpr int sleepers = 8;
    std::uint64_t handed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<gateC>> gates;
        std::vector<std::future<gateValueE>> waits;
        for (int s = 0; s < sleepers; ++s) {
            gates.push_back(std::make_unique<gateC>());
            gateC& gate = *gates.back();
            waits.push_back(std::async(std::launch::async, [&gate] { return gate.wait(); }));
        }
        for (auto& gate : gates) {
            void* word = gate->sleepWord();
            if (gate->openQuietly(gateValueE::goOn)) {
                if (wakes.hand(word))
                    ++handed;
                else
                    gateC::wakeSleepersOf(word);
            }
        }
        for (auto& wait : waits) ASSERT_EQ(wait.wait_for(20s), std::future_status::ready) << "round " << round;
    }
    done = true;
    for (auto& helper : helpers) helper.get();
    EXPECT_EQ(wakes.handedSoFar(), handed);
}

}  // namespace
}  // namespace vindar
