// Tests of threads, events, critical sections, handles and clock across real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "platform/windows.h"
#include "support/loopback.h"

namespace {

using namespace win32;
using loopback::finishes;
using loopback::runBounded;

struct threadArgument {
    DWORD seenId = 0;
    HANDLE go = nullptr;
};

DWORD WINAPI recordAndWait(LPVOID p) {
    auto* argument = static_cast<threadArgument*>(p);
    argument->seenId = GetCurrentThreadId();
    WaitForSingleObject(argument->go, INFINITE);
    return 42;
}

TEST(Threads, HandleSignalsTheEndAndKeepsTheExitCode) {
    threadArgument argument;
    argument.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, recordAndWait, &argument, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(argument.go);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(argument.seenId, id);  // the thread knew its id as soon as it ran
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    CloseHandle(argument.go);
}

TEST(Threads, ClosingTheHandleOfARunningThreadLetsItRunOn) {
    threadArgument argument;
    argument.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static HANDLE finished;
    finished = done;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            recordAndWait(p);
            SetEvent(finished);
            return 0;
        },
        &argument, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(argument.go);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    CloseHandle(done);
    CloseHandle(argument.go);
}

TEST(Events, ManualResetReleasesEveryWaiterUntilReset) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::vector<std::future<DWORD>> waiters;
    for (int i = 0; i < 4; ++i) waiters.push_back(runBounded([event] { return WaitForSingleObject(event, INFINITE); }));
    EXPECT_TRUE(SetEvent(event));
    for (auto& w : waiters) {
        ASSERT_TRUE(finishes(w));
        EXPECT_EQ(w.get(), WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // Two waiters on other threads: one set releases exactly one of them and is used up by it.
    std::atomic<int> released{0};
    auto waiter = [&] {
        bool ok = WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0;
        ++released;
        return ok;
    };
    auto a = runBounded(waiter);
    auto b = runBounded(waiter);
    SetEvent(event);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (released == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(released, 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the set was not used up by its waiter";
    SetEvent(event);
    ASSERT_TRUE(finishes(a));
    ASSERT_TRUE(finishes(b));
    EXPECT_TRUE(a.get() && b.get());
    EXPECT_EQ(released, 2);
    CloseHandle(event);
}

TEST(Events, NamedEventsAreSharedAndAnsweredAsExisting) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "vindar-test-event");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "vindar-test-event");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // manual reset, as first created
    CloseHandle(first);
    CloseHandle(second);
}

TEST(Events, TimedWaitTimesOutWhileClockFollowsWallTime) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    clock_t before = win32::clock();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
    auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    clock_t ticks = win32::clock() - before;
    EXPECT_GE(waitedMs, 60);
    // A waiting thread uses no processor time; a processor-time clock would barely move.
    EXPECT_GE(ticks, 55);
    EXPECT_LE(ticks, waitedMs + 5);
    EXPECT_GE(win32::clock(), 0);
    CloseHandle(event);
}

// How often this thread has given up the processor of its own accord (each sleep in the kernel counts
// one); preemption is counted apart, so a loaded machine does not move this figure.
long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A zero timeout is a look, not a wait: the idle path of every call looks at a gate and at the
// connection threads this way, so a look that sleeps for the timer's slack costs each call tens of
// microseconds. Counted in sleeps, not in time, so that the test holds on a loaded machine.
TEST(Events, ZeroTimeoutAnswersWithoutSleeping) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE running = CreateThread(nullptr, 0, [](LPVOID go) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(go), INFINITE);
        return 0;
    }, hold, 0, nullptr);
    ASSERT_NE(running, nullptr);
    constexpr int looks = 1000;
    for (HANDLE unset : {manual, automatic, running}) {
        const long before = voluntarySwitches();
        int timedOut = 0;
        for (int i = 0; i < looks; ++i) timedOut += WaitForSingleObject(unset, 0) == WAIT_TIMEOUT;
        EXPECT_EQ(timedOut, looks);
        EXPECT_LT(voluntarySwitches() - before, looks / 10);
    }
    // A look at a set auto-reset event takes the signal, as any released waiter does.
    SetEvent(automatic);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    SetEvent(hold);
    EXPECT_EQ(WaitForSingleObject(running, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(running, 0), WAIT_OBJECT_0);
    for (HANDLE h : {manual, automatic, hold, running}) CloseHandle(h);
}

TEST(Events, SetAndResetRefuseHandlesThatAreNoEvents) {
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    EXPECT_FALSE(SetEvent(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(reinterpret_cast<HANDLE>(0x7777770)));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// With and without a spin count: a thread that spins before it sleeps must still wait its turn.
TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
    for (DWORD spinCount : {DWORD{0}, DWORD{4000}}) {
        SCOPED_TRACE("spin count " + std::to_string(spinCount));
        CRITICAL_SECTION section;
        if (spinCount == 0)
            InitializeCriticalSection(&section);
        else
            ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, spinCount));
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);  // the owner enters again without blocking
        auto other = runBounded([&] { return TryEnterCriticalSection(&section); });
        ASSERT_TRUE(finishes(other));
        EXPECT_FALSE(other.get());
        LeaveCriticalSection(&section);
        auto stillHeld = runBounded([&] { return TryEnterCriticalSection(&section); });
        ASSERT_TRUE(finishes(stillHeld));
        EXPECT_FALSE(stillHeld.get()) << "one leave of two must not release the section";
        LeaveCriticalSection(&section);

        long counter = 0;
        std::vector<std::future<bool>> workers;
        for (int t = 0; t < 4; ++t) {
            workers.push_back(runBounded([&] {
                for (int i = 0; i < 20000; ++i) {
                    EnterCriticalSection(&section);
                    ++counter;
                    LeaveCriticalSection(&section);
                }
                return true;
            }));
        }
        for (auto& w : workers) ASSERT_TRUE(finishes(w));
        EXPECT_EQ(counter, 80000);
        DeleteCriticalSection(&section);
    }
}

TEST(Handles, ValuesAreNeverHandedOutTwice) {
    std::set<HANDLE> seen;
    for (int i = 0; i < 2000; ++i) {
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(seen.insert(e).second);
        CloseHandle(e);
    }
}

TEST(Handles, DuplicateOfAnEventNamesTheSameEvent) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(copy, e);
    CloseHandle(e);  // the copy keeps the event
    EXPECT_TRUE(SetEvent(copy));
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
    CloseHandle(copy);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Sleeping, SleepZeroYieldsAndSleepWaitsAtLeastItsTime) {
    Sleep(0);
    clock_t before = win32::clock();
    Sleep(30);
    EXPECT_GE(win32::clock() - before, 29);
}

// The waits on a word of memory: a word that already differs, a wait that runs out, a sleeper woken
// by another thread once it is really asleep, and the sizes the layer does not take.
TEST(AddressWaits, AnswerAtOnceTimeOutWakeAndRefuseOtherSizes) {
    std::uint32_t word = 1;
    std::uint32_t other = 2;
    EXPECT_EQ(WaitOnAddress(&word, &other, sizeof word, INFINITE), TRUE) << "the word already differs";

    std::uint32_t same = 1;
    const DWORD before = win32::clock();
    SetLastError(0);
    EXPECT_EQ(WaitOnAddress(&word, &same, sizeof word, 30), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_GE(win32::clock() - before, 29);

    std::atomic<int> sleeper{0};
    std::atomic<std::uint32_t> shared{0};
    auto waiting = runBounded([&] {
        sleeper = loopback::currentTid();
        std::uint32_t seen = 0;
        while (shared.load() == 0) WaitOnAddress(&shared, &seen, sizeof seen, INFINITE);
        return shared.load();
    });
    while (sleeper == 0) std::this_thread::yield();
    ASSERT_TRUE(loopback::blockedInKernel(sleeper));
    shared = 7;
    WakeByAddressAll(&shared);
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), 7u);

    std::uint64_t wide = 0, wideSame = 0;
    SetLastError(0);
    EXPECT_EQ(WaitOnAddress(&wide, &wideSame, sizeof wide, 0), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A wake with no sleeper, and one on memory that holds no wait at all, are harmless.
    WakeByAddressSingle(&word);
    WakeByAddressAll(&wide);
}

}  // namespace
