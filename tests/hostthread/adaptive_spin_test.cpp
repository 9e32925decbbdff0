// adaptive_spin_test.cpp: how long a waiting place spins, as its waits get shorter and longer.
#include "hostthread/adaptive_spin.h"

#include <gtest/gtest.h>

namespace vindar {
namespace {

using namespace std::chrono_literals;

// Waits of a steady length, recorded many times over, and the spin they lead to: about twice their
// length while that stays under the ceiling, the floor beyond it. A change of length is followed.
TEST(AdaptiveSpin, SpinsForTwiceTheUsualWaitWithinItsCeilingAndSleepsBeyond) {
    struct caseC {
        std::chrono::microseconds wait;
        std::uint32_t atLeast, atMost;
    };
    const caseC cases[] = {
        {0us, 2, 2},        // nothing to learn: the floor
        {10us, 19, 22},     // short waits are spun through
        {240us, 470, 482},  // up to half the ceiling
        {400us, 2, 2},      // twice this passes the ceiling: sleep at once
        {30us, 59, 62},     // and back to spinning once the waits are short again
    };
    adaptiveSpinC spin(2, 500);
    EXPECT_EQ(spin.window(), 2u);
    for (const caseC& c : cases) {
        SCOPED_TRACE(c.wait.count());
        for (int i = 0; i < 200; ++i) spin.record(c.wait);
        EXPECT_GE(spin.window(), c.atLeast);
        EXPECT_LE(spin.window(), c.atMost);
    }
    // One very long wait (a simulator that paused) does not stop the spinning for long.
    for (int i = 0; i < 200; ++i) spin.record(10us);
    spin.record(10s);
    for (int i = 0; i < 40 && spin.window() == 2u; ++i) spin.record(10us);
    EXPECT_GT(spin.window(), 2u);
}

}  // namespace
}  // namespace vindar
