// The wait rule: its bound, the machine's and the process's budget, the setting, the processors.
#include "platform/wait_policy.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/process.h"

namespace vindar {
namespace {

// Every test leaves the rule as it found it: auto, the kernel's figures, the process's own bound.
class WaitPolicy : public ::testing::Test {
protected:
    void TearDown() override {
        setWaitMode(waitModeE::automatic);
        setMachineForTests(-1, 0);
        setProcessWatchersForTests(-1);
    }
    // A machine with processors to spare, whatever this one is doing.
    static void idleMachine() { setMachineForTests(1, 64); }
    static void fullMachine() { setMachineForTests(64, 64); }
};

// However the waits of a place have gone, it never may watch beyond the bound, and once most of them
// outlast it, it does not watch at all. A watch whose condition never comes ends by itself.
TEST_F(WaitPolicy, NeverWatchesBeyondItsBound) {
    idleMachine();
    struct historyC {
        const char* name;
        int waits;
        void (*wait)(waitPlaceC&);
        bool watches;
    };
    const historyC histories[] = {
        {"new", 0, nullptr, true},
        {"waits that end at once", 50, [](waitPlaceC& p) { p.endedSince(std::chrono::steady_clock::now()); }, true},
        {"waits of a second", 50,
         [](waitPlaceC& p) { p.endedSince(std::chrono::steady_clock::now() - std::chrono::seconds(1)); }, false},
    };
    for (const historyC& h : histories) {
        SCOPED_TRACE(h.name);
        waitPlaceC place;
        for (int i = 0; i < h.waits; ++i) h.wait(place);
        EXPECT_LE(place.allowed(), watchBound);
        EXPECT_EQ(place.allowed().count() > 0, h.watches);
        EXPECT_FALSE(place.watch([] { return false; }));
    }
}

// A wait queued behind others (a job behind other jobs) may watch a bound for each of them and its
// own, at most mostBoundsBehind, whatever its place learnt; it teaches the place nothing.
TEST_F(WaitPolicy, AWaitBehindOthersWatchesABoundForEachUpToItsLimit) {
    idleMachine();
    waitPlaceC place;
    for (int i = 0; i < 50; ++i) place.endedSince(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    ASSERT_EQ(place.allowed().count(), 0);
    struct caseC {
        std::uint32_t ahead;
        std::chrono::microseconds allowed;
    };
    for (const caseC& c : {caseC{3, 4 * watchBound}, caseC{9, mostBoundsBehind * watchBound},
                           caseC{500, mostBoundsBehind * watchBound}}) {
        SCOPED_TRACE(c.ahead);
        place.behind(c.ahead);
        EXPECT_EQ(place.allowed(), c.allowed);
        place.ended();
        EXPECT_EQ(place.allowed().count(), 0) << "the wait behind others taught the place";
    }
    fullMachine();
    place.behind(3);
    EXPECT_EQ(place.allowed().count(), 0) << "a full machine still sleeps";
    place.ended();
}

// A full machine, or a process whose watchers are all taken, makes a wait sleep at once: it looks
// at its condition once and hands back, counted as a wait that slept.
TEST_F(WaitPolicy, SleepsAtOnceWhenTheBudgetIsTaken) {
    struct caseC {
        const char* name;
        bool machineFull;
        int processWatchers;
    };
    for (const caseC& c : {caseC{"machine full", true, -1}, caseC{"process's watchers taken", false, 0}}) {
        SCOPED_TRACE(c.name);
        c.machineFull ? fullMachine() : idleMachine();
        setProcessWatchersForTests(c.processWatchers);
        waitPlaceC place;
        const waitCountsC before = waitCounts();
        int looks = 0;
        EXPECT_FALSE(place.watch([&] {
            ++looks;
            return false;
        }));
        EXPECT_EQ(looks, 1);
        EXPECT_EQ(waitCounts().slept, before.slept + 1);
        EXPECT_EQ(waitCounts().watched, before.watched);
    }
    // With a watcher free on an idle machine, the same wait watches.
    idleMachine();
    setProcessWatchersForTests(1);
    waitPlaceC place;
    int looks = 0;
    EXPECT_FALSE(place.watch([&] { return ++looks < 0; }));
    EXPECT_GT(looks, 1);
}

// never sleeps at once even on an idle machine; always watches even on a full one; auto follows the
// machine. A condition that holds already ends every wait at once, watched or not.
TEST_F(WaitPolicy, TheSettingIsHonoured) {
    struct caseC {
        waitModeE mode;
        bool machineFull;
        bool watches;
    };
    const caseC cases[] = {
        {waitModeE::never, false, false},    {waitModeE::never, true, false},
        {waitModeE::always, false, true},    {waitModeE::always, true, true},
        {waitModeE::automatic, false, true}, {waitModeE::automatic, true, false},
    };
    for (const caseC& c : cases) {
        SCOPED_TRACE(std::string(waitModeName(c.mode)) + (c.machineFull ? ", machine full" : ", machine idle"));
        setWaitMode(c.mode);
        c.machineFull ? fullMachine() : idleMachine();
        setProcessWatchersForTests(c.mode == waitModeE::always ? 0 : 8);
        waitPlaceC place;
        EXPECT_EQ(place.allowed().count() > 0, c.watches);
        EXPECT_TRUE(place.watch([] { return true; }));
    }
}

// A thread kept on one processor with its peers hands the processor over at each look, for at most
// the bound, even on a machine that counts as full; under never it sleeps at once. Its peer's signal
// ends the watch.
TEST_F(WaitPolicy, APlacedThreadHandsItsProcessorOverOrSleeps) {
    struct caseC {
        const char* name;
        bool placed;
        waitModeE mode;
        bool watches;
    };
    const caseC cases[] = {
        {"placed", true, waitModeE::automatic, true},
        {"placed, never", true, waitModeE::never, false},
        {"free", false, waitModeE::automatic, false},
    };
    fullMachine();
    setProcessWatchersForTests(0);
    for (const caseC& c : cases) {
        SCOPED_TRACE(c.name);
        setWaitMode(c.mode);
        setThreadPlaced(c.placed);
        waitPlaceC place;
        EXPECT_LE(place.allowed(), watchBound);
        int looks = 0;
        EXPECT_FALSE(place.watch([&] { return ++looks < 0; }));
        EXPECT_EQ(looks > 1, c.watches);
    }
    setWaitMode(waitModeE::automatic);
    setThreadPlaced(true);
    std::atomic<bool> signalled{false};
    std::atomic<bool> watching{false};
    std::thread peer([&] {
        while (!watching.load()) std::this_thread::yield();
        signalled.store(true);
    });
    // The watch may end at its bound before the peer's store: then it watches again, as a caller
    // that sleeps would wake; the first watch that sees the store answers true.
    bool seen = false;
    for (int i = 0; i < 100000 && !seen; ++i) {
        waitPlaceC place;
        seen = place.watch([&] {
            watching.store(true);
            return signalled.load();
        });
    }
    peer.join();
    EXPECT_TRUE(seen);
    setThreadPlaced(false);
}

// A place whose waits have outlasted the bound stops watching and sleeps at once: its next wait looks
// at its condition once. Under always it still watches for the whole bound, whatever it learnt; under
// never it does not watch even while new.
TEST_F(WaitPolicy, APlaceOfLongWaitsSleepsAtOnceUnlessAlwaysWatching) {
    struct caseC {
        waitModeE mode;
        bool newPlaceWatches;
        bool longWaitsWatch;
    };
    const caseC cases[] = {
        {waitModeE::automatic, true, false},
        {waitModeE::always, true, true},
        {waitModeE::never, false, false},
    };
    for (const caseC& c : cases) {
        SCOPED_TRACE(waitModeName(c.mode));
        setWaitMode(c.mode);
        idleMachine();
        setProcessWatchersForTests(8);
        waitPlaceC place;
        const auto looksOfOneWait = [&place] {
            int looks = 0;
            EXPECT_FALSE(place.watch([&] { return ++looks < 0; }));
            place.endedSince(std::chrono::steady_clock::now() - std::chrono::seconds(1));
            return looks;
        };
        EXPECT_EQ(looksOfOneWait() > 1, c.newPlaceWatches);
        for (int i = 0; i < 50; ++i) looksOfOneWait();
        EXPECT_EQ(place.allowed(), c.longWaitsWatch ? watchBound : std::chrono::microseconds(0));
        EXPECT_EQ(looksOfOneWait() > 1, c.longWaitsWatch);
    }
}

// Under always a place whose waits were all short still watches for the whole bound, not for the
// little it learnt to expect.
TEST_F(WaitPolicy, AlwaysWatchesForTheWholeBound) {
    fullMachine();
    setWaitMode(waitModeE::always);
    waitPlaceC place;
    for (int i = 0; i < 50; ++i) place.endedSince(std::chrono::steady_clock::now());
    EXPECT_EQ(place.allowed(), watchBound);
    setWaitMode(waitModeE::automatic);
    idleMachine();
    EXPECT_LT(place.allowed(), watchBound) << "auto watches for about twice the usual wait";
}

TEST_F(WaitPolicy, ModesAreReadByTheirNamesOnly) {
    struct caseC {
        const char* text;
        bool known;
        waitModeE mode;
    };
    for (const caseC& c : {caseC{"auto", true, waitModeE::automatic}, caseC{"never", true, waitModeE::never},
                           caseC{"always", true, waitModeE::always}, caseC{"Auto", false, waitModeE::automatic},
                           caseC{"", false, waitModeE::automatic}, caseC{"spin", false, waitModeE::automatic}}) {
        SCOPED_TRACE(c.text);
        waitModeE mode = waitModeE::automatic;
        EXPECT_EQ(parseWaitMode(c.text, mode), c.known);
        if (c.known) {
            EXPECT_EQ(mode, c.mode);
            EXPECT_EQ(waitModeName(mode), std::string(c.text));
        }
    }
}

// The processors come from the affinity mask: this program started again under taskset on one and
// on two processors counts one and two, whatever the machine has.
TEST_F(WaitPolicy, ProcessorsComeFromTheAffinityMask) {
    if (const char* expected = std::getenv("VINDAR_EXPECT_PROCESSORS")) {
        EXPECT_EQ(usableProcessors(), std::atoi(expected));
        return;
    }
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(usableProcessors(), CPU_COUNT(&mine));
    // The first two processors this process may use.
    std::string first, both;
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &mine)) continue;
        (found == 0 ? first : both) = std::to_string(cpu);
        ++found;
    }
    if (both.empty()) GTEST_SKIP() << "this process may use one processor only";
    both = first + "," + both;
    for (const auto& [list, count] : {std::pair{first, "1"}, std::pair{both, "2"}}) {
        SCOPED_TRACE("taskset -c " + list);
        test::processC child({"taskset", "-c", list, std::filesystem::read_symlink("/proc/self/exe").string(),
                              "--gtest_filter=WaitPolicy.ProcessorsComeFromTheAffinityMask"},
                             ".", test::processC::errorsE::merged, {std::string("VINDAR_EXPECT_PROCESSORS=") + count});
        const auto code = child.finish();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0) << child.out();
    }
}

}  // namespace
}  // namespace vindar
