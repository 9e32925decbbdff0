// connection_threads_test.cpp: connectionThreadsC waits for the threads it was given, within a bound.
#include "server/connection_threads.h"

#include <gtest/gtest.h>

#include "platform/windows.h"

namespace {

win32::DWORD WINAPI waitForEvent(win32::LPVOID event) {
    win32::WaitForSingleObject(static_cast<win32::HANDLE>(event), win32::INFINITE);
    return 0;
}

TEST(ConnectionThreads, WaitAllReturnsAtItsBoundAndOnceEveryThreadHasEnded) {
    vindar::connectionThreadsC threads;
    win32::HANDLE release = win32::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 3; ++i) {
        win32::HANDLE thread = win32::CreateThread(nullptr, 0, waitForEvent, release, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        threads.add(thread);
    }
    EXPECT_EQ(threads.running(), 3u);
    // A thread that does not end cannot hold the caller beyond the bound.
    EXPECT_FALSE(threads.waitAll(50));
    EXPECT_EQ(threads.running(), 3u);

    win32::SetEvent(release);
    EXPECT_TRUE(threads.waitAll(10000));
    EXPECT_EQ(threads.running(), 0u);
    win32::CloseHandle(release);
}

}  // namespace
