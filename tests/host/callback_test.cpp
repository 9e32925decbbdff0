// callback_test.cpp: the thread-callback service: callbacks queued from other threads run on the
// host thread while it is idle or pausing, never while it is busy, each exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "host/embedding.h"
#include "zelmar.h"

using namespace std::chrono_literals;

namespace {

// What the callbacks did, seen from the test thread.
struct recordC {
    std::mutex lock;
    std::condition_variable changed;
    int runs = 0;
    bool allOnHostThread = true;
    std::thread::id hostThread;

    bool waitRuns(int n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout, [&] { return runs >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> hold(lock);
        return runs;
    }
};

void recordRun(void* data) {
    auto* record = static_cast<recordC*>(data);
    // A zx call here would abort off the host thread; make one to prove where this runs.
    zxCreateDoubleScalar(1);
    std::lock_guard<std::mutex> hold(record->lock);
    if (std::this_thread::get_id() != record->hostThread) record->allOnHostThread = false;
    record->runs++;
    record->changed.notify_all();
}

// A callback that asks for its next run before it returns, as a run of calls does that ends with
// calls still waiting, until told to stop: the requests never stop coming.
struct requeueingC {
    ztClient client;
    recordC* record;
    std::atomic<bool> stop{false};
};

void requeue(void* data) {
    auto* chain = static_cast<requeueingC*>(data);
    recordRun(chain->record);
    if (!chain->stop) ztCallbackAdd(chain->client, requeue, data);
}

class CallbackTest : public ::testing::Test {
protected:
    CallbackTest() {
        host.runOnHost([this] { record.hostThread = std::this_thread::get_id(); });
        client = ztCallbackRegisterClient();
    }
    zelmar::hostC host;
    recordC record;
    ztClient client = nullptr;
};

TEST_F(CallbackTest, QueuedFromManyThreadsEachRunsOnceOnTheHostThreadWhileIdle) {
    constexpr int threads = 8, each = 250;
    std::size_t before = host.liveArrays();
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; t++) {
        senders.emplace_back([this] {
            for (int i = 0; i < each; i++) EXPECT_EQ(ztCallbackAdd(client, recordRun, &record), 0);
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(record.waitRuns(threads * each));
    // A command after them drains nothing more: every request ran exactly once.
    EXPECT_TRUE(host.run("pause(0)").ok);
    EXPECT_EQ(record.count(), threads * each);
    EXPECT_TRUE(record.allOnHostThread);
    EXPECT_EQ(host.liveArrays(), before);  // each run is an entry of its own
}

// pause(0) and busy(0) only look for callbacks and interrupts: a wait until a deadline that has
// already passed still sleeps in the kernel for the timer's slack. Counted in the host thread's own
// sleeps, not in time, so that a loaded machine does not move the figure.
TEST_F(CallbackTest, ZeroPauseAndZeroBusyDoNotSleep) {
    for (const char* name : {"pause", "busy"}) {
        SCOPED_TRACE(name);
        long sleeps = 0;
        constexpr int looks = 500;
        auto r = host.runOnHost([&] {
            rusage before{}, after{};
            getrusage(RUSAGE_THREAD, &before);
            for (int i = 0; i < looks; i++) {
                zxArray* zero = zxCreateDoubleScalar(0);
                zxArray* none[1] = {nullptr};
                zexCallZelmar(0, none, 1, &zero, name);
                zxDestroyArray(zero);
            }
            getrusage(RUSAGE_THREAD, &after);
            sleeps = after.ru_nvcsw - before.ru_nvcsw;
        });
        ASSERT_TRUE(r.ok) << r.errorText;
        EXPECT_LT(sleeps, looks / 10);
    }
}

TEST_F(CallbackTest, BusyServesNoCallbacksPauseServesThem) {
    // "entered" tells the test that the command has begun, so that what it queues next arrives while
    // the host is inside busy or pause, never while it is idle.
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    host.defineFunction("entered", [&](int, zxArray*[], int, const zxArray*[]) {
        std::lock_guard<std::mutex> hold(lock);
        entered++;
        changed.notify_all();
    });
    auto waitEntered = [&](int n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, 10s, [&] { return entered >= n; });
    };
    std::atomic<int> seenAfterBusy{-1};
    host.defineFunction("probe", [&](int, zxArray*[], int, const zxArray*[]) { seenAfterBusy = record.count(); });

    std::thread busy([&] { EXPECT_TRUE(host.run("entered; busy(0.3); probe").ok); });
    ASSERT_TRUE(waitEntered(1));
    ASSERT_EQ(ztCallbackAdd(client, recordRun, &record), 0);
    busy.join();
    EXPECT_EQ(seenAfterBusy.load(), 0);
    ASSERT_TRUE(record.waitRuns(1));  // and once the host is idle again, it runs

    std::thread pausing([&] {
        auto r = host.run("entered; pause(Inf)");
        EXPECT_EQ(r.errorText, "Operation terminated by user.");
    });
    ASSERT_TRUE(waitEntered(2));
    ASSERT_EQ(ztCallbackAdd(client, recordRun, &record), 0);
    EXPECT_TRUE(record.waitRuns(2));  // pause(Inf) only ends when interrupted: this ran inside it
    host.interrupt();
    pausing.join();
    EXPECT_TRUE(record.allOnHostThread);
    // The interrupt ended that one pause; later ones run their course.
    EXPECT_TRUE(host.run("pause(0.01)").ok);
}

// Simulators that never pause keep a callback queued at every moment; a command (one typed at the
// console) must still get its turn between two runs, not wait for as long as the simulators call.
TEST_F(CallbackTest, ACommandGetsItsTurnBetweenCallbacksThatNeverStop) {
    requeueingC chain{client, &record};
    ASSERT_EQ(ztCallbackAdd(client, requeue, &chain), 0);
    ASSERT_TRUE(record.waitRuns(3));
    auto command = std::async(std::launch::async, [this] { return host.run("pause(0)").ok; });
    const bool ran = command.wait_for(10s) == std::future_status::ready;
    chain.stop = true;  // ends the chain, so that a command that waited behind it finishes too
    EXPECT_TRUE(ran) << "the command waited behind the callbacks";
    EXPECT_TRUE(command.get());
    // pause serves the one request that may still be queued: the chain is over before it goes.
    EXPECT_TRUE(host.run("pause(0)").ok);
}

TEST_F(CallbackTest, ErrorInsideACallbackIsShownAndTheHostGoesOn) {
    ASSERT_EQ(ztCallbackAdd(client, [](void*) { zexErrMsgIdAndTxt("cb:fail", "callback failed"); }, nullptr), 0);
    ASSERT_EQ(ztCallbackAdd(client, recordRun, &record), 0);
    ASSERT_TRUE(record.waitRuns(1));
    EXPECT_EQ(host.run("lasterr").printed, "ans = 'callback failed'\n");
}

TEST_F(CallbackTest, RefusedWithoutARunningHostOrAValidClient) {
    EXPECT_NE(ztCallbackAdd(client, nullptr, nullptr), 0);
    int notAClient = 0;
    EXPECT_NE(ztCallbackAdd(reinterpret_cast<ztClient>(&notAClient), recordRun, &record), 0);
    host.stop();
    EXPECT_NE(ztCallbackAdd(client, recordRun, &record), 0);
    // A host started later takes requests through the same client again.
    zelmar::hostC next;
    next.runOnHost([this] { record.hostThread = std::this_thread::get_id(); });
    EXPECT_EQ(ztCallbackAdd(client, recordRun, &record), 0);
    EXPECT_TRUE(record.waitRuns(1));
    EXPECT_TRUE(record.allOnHostThread);
}

}  // namespace
