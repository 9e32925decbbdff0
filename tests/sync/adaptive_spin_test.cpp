// adaptive_spin_test.cpp: how long a waiting place spins, as its waits get shorter and longer.
#include "sync/adaptive_spin.h"

#include <gtest/gtest.h>

namespace vindar {
namespace {

using namespace std::chrono_literals;

// Waits of a steady length, recorded many times over, and the spin they lead to: about twice their
// length while they end within the ceiling (at most the ceiling), the floor once most of them last
// longer. A change of length is followed, and the odd long wait changes nothing.
TEST(AdaptiveSpin, SpinsForTwiceTheUsualWaitWithinItsCeilingAndSleepsBeyond) {
    struct caseC {
        std::chrono::microseconds wait;
        std::uint32_t atLeast, atMost;
    };
    const caseC cases[] = {
        {0us, 2, 2},         // nothing to learn: the floor
        {10us, 20, 22},      // short waits are spun through
        {240us, 480, 482},   // twice the wait
        {400us, 500, 500},   // twice would pass the ceiling: the ceiling
        {600us, 2, 2},       // waits beyond the ceiling: sleep at once
        {30us, 60, 62},      // and back to spinning once the waits are short again
    };
    adaptiveSpinC spin(2, 500);
    EXPECT_EQ(spin.window(), 2u);
    for (const caseC& c : cases) {
        SCOPED_TRACE(c.wait.count());
        for (int i = 0; i < 200; ++i) spin.record(c.wait);
        EXPECT_GE(spin.window(), c.atLeast);
        EXPECT_LE(spin.window(), c.atMost);
    }
    // One very long wait in every few (a thread the system held back) keeps the spin.
    for (int i = 0; i < 200; ++i) spin.record(i % 5 == 0 ? std::chrono::microseconds(10s) : 30us);
    EXPECT_GE(spin.window(), 60u);
}

}  // namespace
}  // namespace vindar
