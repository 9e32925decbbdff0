// Tests of the thread wrappers: start, wait, close, sleep and yield.
#include <gtest/gtest.h>

#include <atomic>

#include "transport/thread_wrappers.h"

namespace {

using namespace vindar;

// Runs the wrappers on real threads whose body adds the caller's step to one shared counter. The
// tests that start a thread reset the counter first, and it is atomic because that thread writes
// it while the test may be reading.
std::atomic<int> runs{0};

win32::DWORD WINAPI count(win32::LPVOID argument) {
    runs += *static_cast<int*>(argument);
    return 0;
}

TEST(ThreadWrappers, StartStoresHandleAndIdAndWaitEndsWithTheThread) {
    int step = 5;
    runs = 0;
    win32::HANDLE handle = nullptr;
    win32::DWORD id = 0;
    ASSERT_FALSE(startThread(count, &step, &handle, &id));
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(waitThread(handle));
    EXPECT_EQ(runs, 5);
    // True means success here but failure from startThread and waitThread, so the second close of
    // the same handle gives false.
    EXPECT_TRUE(closeThreadHandle(handle));
    EXPECT_FALSE(closeThreadHandle(handle));
    EXPECT_TRUE(waitThread(handle));  // no such handle any more
}

TEST(ThreadWrappers, StartWithoutPlacesStillRunsAndAFailureStoresNothing) {
    int step = 1;
    runs = 0;
    ASSERT_FALSE(startThread(count, &step, nullptr, nullptr));
    win32::HANDLE untouched = reinterpret_cast<win32::HANDLE>(0x1234);
    win32::DWORD id = 77;
    EXPECT_TRUE(startThread(nullptr, nullptr, &untouched, &id));
    EXPECT_EQ(untouched, reinterpret_cast<win32::HANDLE>(0x1234));
    EXPECT_EQ(id, 77u);
    // No handle was kept to wait on, so the test polls with a time limit.
    auto until = win32::clock() + 10000;
    while (runs == 0 && win32::clock() < until) yieldCpu();
    EXPECT_EQ(runs, 1);
}

TEST(ThreadWrappers, SleepLastsAtLeastItsTime) {
    auto before = win32::clock();
    sleepMs(25);
    EXPECT_GE(win32::clock() - before, 24);
}

}  // namespace
