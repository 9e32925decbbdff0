// long_spin_test.cpp: how many waits may spin at once, long or of one kind, and what the others get.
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

// The places of one kind are a quarter of the processors, rounded down, but never fewer than the
// least asked for: a bound of none leaves no place at all on a small machine.
TEST(LongSpin, PlacesAreAQuarterOfTheProcessorsAndNoFewerThanTheLeastAskedFor) {
    const int quarter = static_cast<int>(std::thread::hardware_concurrency() / 4);
    for (int atLeast : {0, 1, quarter + 2}) {
        SCOPED_TRACE(atLeast);
        spinPlacesC places(atLeast);
        std::vector<std::unique_ptr<spinPlaceC>> held;
        for (int i = 0; i < std::max(quarter, atLeast); ++i) {
            held.push_back(std::make_unique<spinPlaceC>(places, true));
            EXPECT_TRUE(held.back()->held) << "place " << i;
        }
        EXPECT_FALSE(spinPlaceC(places, true).held);
        EXPECT_FALSE(spinPlaceC(places, false).held);
        if (!held.empty()) {
            held.pop_back();
            EXPECT_TRUE(spinPlaceC(places, true).held);
        }
    }
}

}  // namespace
}  // namespace vindar
