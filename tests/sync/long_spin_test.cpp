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

// The places of a kind follow from the processors by its rule: a quarter of them but at least one
// for long spins, all but one for those queued behind a job (none at all on one processor).
TEST(LongSpin, PlacesOfAKindFollowTheirRuleFromTheProcessors) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    const struct {
        const char* rule;
        spinPlacesC::ruleT placesFor;
        int expected;
    } kinds[] = {
        {"quarter or one", spinPlacesC::quarterOrOne, std::max(1, processors / 4)},
        {"all but one", spinPlacesC::allButOne, std::max(0, processors - 1)},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.rule);
        spinPlacesC places(kind.placesFor);
        std::vector<std::unique_ptr<spinPlaceC>> held;
        for (int i = 0; i < kind.expected; ++i) {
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
    // The rules at the edges of small machines.
    EXPECT_EQ(spinPlacesC::quarterOrOne(3), 1);
    EXPECT_EQ(spinPlacesC::quarterOrOne(15), 3);
    EXPECT_EQ(spinPlacesC::allButOne(1), 0);
    EXPECT_EQ(spinPlacesC::allButOne(0), 0);
    EXPECT_EQ(spinPlacesC::allButOne(15), 14);
}

}  // namespace
}  // namespace vindar
