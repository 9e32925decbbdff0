// thread_check_test.cpp: zex and zx operations called off the host thread abort, naming the operation.
#include <gtest/gtest.h>

#include <thread>

#include "host/embedding.h"
#include "zelmar.h"

namespace {

TEST(ThreadCheckDeathTest, OperationOffTheHostThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            zelmar::hostC host;
            zxCreateDoubleScalar(1);  // this thread is not the host thread
        },
        "zxCreateDoubleScalar called outside the host thread");
    EXPECT_DEATH(
        {
            zelmar::hostC host;
            std::thread other([] { zexPrintf("from elsewhere"); });
            other.join();
        },
        "zexPrintf called outside the host thread");
    // With no host running at all, every thread is off the host thread.
    EXPECT_DEATH(zexSetTrapFlag(1), "zexSetTrapFlag called outside the host thread");
}

TEST(ThreadCheck, ThreadCallbackServiceWorksFromAnyThread) {
    zelmar::hostC host;
    std::thread other([] {
        ztClient client = ztCallbackRegisterClient();
        EXPECT_NE(client, nullptr);
        EXPECT_EQ(ztCallbackAdd(client, [](void*) {}, nullptr), 0);
    });
    other.join();
}

}  // namespace
