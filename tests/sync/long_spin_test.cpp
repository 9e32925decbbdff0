// long_spin_test.cpp: how many waits of a process may spin long at once, and what the others get.
#include "sync/long_spin.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vindar {
namespace {

// A quarter of the processors (at least one) may spin long at once; a wait that finds them all
// taken spins within the short ceiling, and a place comes free when its wait ends. A short wait
// never takes a place, so it never keeps a long one from spinning.
TEST(LongSpin, OnlyAFewWaitsSpinLongAndTheRestWithinTheShortCeiling) {
    const int places = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 4));
    const std::uint32_t longWant = 400;
    static_assert(longSpinC::shortCeiling < 400);

    std::vector<std::unique_ptr<longSpinC>> shortOnes;
    for (int i = 0; i < places + 2; ++i) {
        shortOnes.push_back(std::make_unique<longSpinC>(30));
        EXPECT_EQ(shortOnes.back()->window(), 30u);
    }
    std::vector<std::unique_ptr<longSpinC>> longOnes;
    for (int i = 0; i < places; ++i) {
        longOnes.push_back(std::make_unique<longSpinC>(longWant));
        EXPECT_EQ(longOnes.back()->window(), longWant) << "wait " << i << " of " << places;
    }
    {
        const longSpinC over(longWant);
        EXPECT_EQ(over.window(), longSpinC::shortCeiling);
    }
    // The refused wait held no place: ending it frees none, so the next is refused too.
    EXPECT_EQ(longSpinC(longWant).window(), longSpinC::shortCeiling);
    longOnes.pop_back();
    EXPECT_EQ(longSpinC(longWant).window(), longWant);
}

}  // namespace
}  // namespace vindar
