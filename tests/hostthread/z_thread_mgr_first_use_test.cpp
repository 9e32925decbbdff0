// z_thread_mgr_first_use_test.cpp: a manager that was never started, in a process of its own.
#include "hostthread/z_thread_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "host/embedding.h"

namespace vindar {
namespace {

using namespace std::chrono_literals;

struct recordC {
    std::atomic<bool> ran{false};
    std::thread::id thread;
    static void run(void* argument) {
        recordC* r = static_cast<recordC*>(argument);
        r->thread = std::this_thread::get_id();
        r->ran = true;
    }
};

// Nothing here may start the manager before this test's first step: this file holds no other test.
TEST(ZThreadMgrFirstUse, RefusedBeforeStartThenServesAfterIt) {
    zelmar::hostC host;
    std::thread::id hostThread;
    host.runOnHost([&] { hostThread = std::this_thread::get_id(); });

    recordC early;
    try {
        zThreadMgrC::runInZ(recordC::run, &early);
        ADD_FAILURE() << "runInZ before any start returned";
    } catch (const std::string& failure) {
        EXPECT_EQ(failure, "zThreadMgrC::runInZ: not started");
    }
    try {
        zThreadMgrC::shutdown();
        ADD_FAILURE() << "shutdown before any start returned";
    } catch (const std::string& failure) {
        EXPECT_EQ(failure, "zThreadMgrC::shutdown: not started");
    }
    EXPECT_FALSE(early.ran);

    zThreadMgrC manager;
    zThreadMgrC::start();
    recordC later;
    auto submitted = std::async(std::launch::async, [&] { zThreadMgrC::runInZ(recordC::run, &later); });
    ASSERT_EQ(submitted.wait_for(10s), std::future_status::ready);
    submitted.get();
    EXPECT_TRUE(later.ran);
    EXPECT_EQ(later.thread, hostThread);
    zThreadMgrC::shutdown();
}

}  // namespace
}  // namespace vindar
