// gate_test.cpp: gateC's values and states, and waiters released by other threads.
#include "hostthread/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vindar {
namespace {

using namespace std::chrono_literals;

// One operation on a gate and what it must answer. Waits without time-out appear only where the
// gate is open, so a wrong state shows as a wrong answer rather than a hang.
struct stepC {
    enum opE { open, close, wait, waitFor0, isopen } op;
    std::int32_t value;  // given to open; expected from wait and waitFor0; 0 or 1 for isopen
};

struct valueCaseC {
    const char* name;
    std::vector<stepC> steps;
};

TEST(Gate, ValueTable) {
    using S = stepC;
    const std::vector<valueCaseC> cases = {
        {"a new gate is closed", {{S::isopen, 0}, {S::waitFor0, 1}}},
        {"waitFor 0 on a closed gate answers 1", {{S::waitFor0, 1}, {S::waitFor0, 1}}},
        {"open twice replaces the value",
         {{S::open, 0}, {S::open, 2}, {S::wait, 2}, {S::waitFor0, 2}, {S::open, 0}, {S::wait, 0}}},
        {"close on a closed gate has no effect",
         {{S::close, 0}, {S::close, 0}, {S::isopen, 0}, {S::waitFor0, 1}, {S::open, 2}, {S::wait, 2}}},
        {"waitFor 0 on a gate opened with 2 answers 2", {{S::open, 2}, {S::waitFor0, 2}}},
        {"open 0 lets every wait through until close",
         {{S::open, 0}, {S::wait, 0}, {S::wait, 0}, {S::waitFor0, 0}, {S::isopen, 1}, {S::close, 0},
          {S::isopen, 0}, {S::waitFor0, 1}}},
        {"isopen with 2, and waiting never closes",
         {{S::open, 2}, {S::isopen, 1}, {S::wait, 2}, {S::waitFor0, 2}, {S::isopen, 1}}},
        {"close keeps the value for the next open to replace",
         {{S::open, 2}, {S::close, 0}, {S::waitFor0, 1}, {S::open, 0}, {S::wait, 0}}},
    };
    // Every case also with waits that watch first: the watch may shorten a wait, never change its answer.
    waitPlaceC place;
    for (waitPlaceC* spin : {static_cast<waitPlaceC*>(nullptr), &place}) {
        for (const valueCaseC& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(spin ? "watching" : "sleeping at once");
            gateC gate;
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                const stepC& s = c.steps[i];
                switch (s.op) {
                case S::open:
                    gate.open(static_cast<gateValueE>(s.value));
                    break;
                case S::close:
                    gate.close();
                    break;
                case S::wait:
                    ASSERT_EQ(static_cast<std::int32_t>(gate.wait(spin)), s.value);
                    break;
                case S::waitFor0:
                    ASSERT_EQ(static_cast<std::int32_t>(gate.waitFor(0, spin)), s.value);
                    break;
                case S::isopen:
                    ASSERT_EQ(gate.isopen(), s.value != 0);
                    break;
                }
            }
        }
    }
}

TEST(Gate, WaitForAnswersOneOnlyAfterItsTime) {
    waitPlaceC place;
    for (waitPlaceC* spin : {static_cast<waitPlaceC*>(nullptr), &place}) {
        gateC gate;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(gate.waitFor(50, spin), gateC::timedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - before, 45ms);
    }
}

// Several threads block on one gate, some without time-out and some with a long one; a single open
// from another thread lets all of them go with its value.
TEST(Gate, OpenReleasesEveryWaiterWithItsValue) {
    gateC gate;
    std::mutex m;
    std::condition_variable cv;
    std::vector<gateValueE> answers;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i) {
        waiters.emplace_back([&, i] {
            const gateValueE v = i % 2 == 0 ? gate.wait() : gate.waitFor(60000);
            std::lock_guard<std::mutex> hold(m);
            answers.push_back(v);
            cv.notify_all();
        });
    }
    gate.open(gateValueE::shuttingDown);
    bool allReleased = false;
    {
        std::unique_lock<std::mutex> hold(m);
        allReleased = cv.wait_for(hold, 10s, [&] { return answers.size() == waiters.size(); });
    }
    EXPECT_TRUE(allReleased);
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(answers, std::vector<gateValueE>(waiters.size(), gateValueE::shuttingDown));
}

// A job's gate lives on its submitter's stack and dies as soon as wait returns, while the opening
// thread may still be inside open. The sanitizers catch an opener that touches the gate afterwards.
// A spinning waiter sees the open sooner than a sleeping one, so half the rounds spin.
TEST(Gate, WaiterMayDestroyTheGateAsSoonAsReleased) {
    waitPlaceC place;
    for (int i = 0; i < 2000; ++i) {
        auto gate = std::make_unique<gateC>();
        gateC* raw = gate.get();
        std::thread opener([raw, i] { raw->open(i % 2 == 0 ? gateValueE::goOn : gateValueE::shuttingDown); });
        EXPECT_EQ(gate->wait(i % 4 < 2 ? nullptr : &place), i % 2 == 0 ? gateValueE::goOn : gateValueE::shuttingDown);
        gate.reset();
        opener.join();
    }
}

}  // namespace
}  // namespace vindar
