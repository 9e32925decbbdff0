// z_thread_mgr_test.cpp: jobs handed to a real host thread of the stand-in through zThreadMgrC.
#include "hostthread/z_thread_mgr.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/embedding.h"
#include "zelmar.h"

using namespace std::chrono_literals;
using clockT = std::chrono::steady_clock;

// The thread-callback service as the manager sees it, seen from outside: this program defines
// ztCallbackRegisterClient and ztCallbackAdd itself, so the manager's calls land here; each is
// recorded and passed on to the host's own. Every run the host makes is counted, with whether it
// served a job and how long it took.
namespace probe {

std::mutex m;
std::condition_variable changed;
std::vector<clockT::time_point> requests;
std::vector<std::thread::id> requesters;  // the thread that made each request
int registrations = 0;
int runs = 0;
int servingRuns = 0;
int idleRuns = 0;
clockT::duration longestIdleRun{};
ztCallback target = nullptr;
// Counted by the test jobs, on the host thread only.
std::atomic<int> jobsRun{0};

void clear() {
    std::lock_guard<std::mutex> hold(m);
    requests.clear();
    requesters.clear();
    registrations = runs = servingRuns = idleRuns = 0;
    longestIdleRun = {};
}

void countedRun(void* data) {
    ztCallback callback = nullptr;
    {
        std::lock_guard<std::mutex> hold(m);
        callback = target;
    }
    // Recorded however the run ends: a job that unwinds takes the run down with it.
    struct recordRun {
        int before = jobsRun;
        clockT::time_point start = clockT::now();
        ~recordRun() {
            const clockT::duration took = clockT::now() - start;
            std::lock_guard<std::mutex> hold(m);
            ++runs;
            if (jobsRun != before) {
                ++servingRuns;
            } else {
                ++idleRuns;
                longestIdleRun = std::max(longestIdleRun, took);
            }
            changed.notify_all();
        }
    } record;
    callback(data);
}

template <typename F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Waits until pred (evaluated under m) holds, at most timeout.
template <typename P> bool waitFor(P pred, clockT::duration timeout = 10s) {
    std::unique_lock<std::mutex> hold(m);
    return changed.wait_for(hold, timeout, pred);
}

// Every request made so far has led to its run, and that run has ended.
bool allRunsEnded(clockT::duration timeout = 10s) {
    return waitFor([] { return !requests.empty() && runs == int(requests.size()); }, timeout);
}

// Requests made on the given thread since the first-th. The manager may add a repeat of its own
// on a machine that holds Zelmar's thread back for addWait, which these counts leave out. (An
// ended thread's id may come again, hence the start.)
std::ptrdiff_t requestsBy(std::thread::id thread, std::size_t first) {
    std::lock_guard<std::mutex> hold(m);
    return std::count(requesters.begin() + static_cast<std::ptrdiff_t>(first), requesters.end(), thread);
}

std::size_t requestsSoFar() {
    std::lock_guard<std::mutex> hold(m);
    return requests.size();
}

}  // namespace probe

extern "C" ztClient ztCallbackRegisterClient(void) {
    static const auto next = probe::real<ztClient (*)()>("ztCallbackRegisterClient");
    {
        std::lock_guard<std::mutex> hold(probe::m);
        ++probe::registrations;
        probe::changed.notify_all();
    }
    return next();
}

extern "C" int ztCallbackAdd(ztClient client, ztCallback callback, void* data) {
    static const auto next = probe::real<int (*)(ztClient, ztCallback, void*)>("ztCallbackAdd");
    {
        std::lock_guard<std::mutex> hold(probe::m);
        probe::requests.push_back(clockT::now());
        probe::requesters.push_back(std::this_thread::get_id());
        probe::target = callback;
        probe::changed.notify_all();
    }
    return next(client, probe::countedRun, data);
}

namespace vindar {
namespace {

const std::string shutdownText = "zThreadMgrC::runInZ: shutdown in progress";

// Polls a condition that nothing signals (such as the queue length) until it holds, at most timeout.
template <typename P> bool eventually(P pred, clockT::duration timeout = 10s) {
    const clockT::time_point end = clockT::now() + timeout;
    while (!pred()) {
        if (clockT::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What each job did, in the order the jobs ran.
struct jobLogC {
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

// One job: records itself, checks it runs alone, runs an optional body, counts itself for the probe.
struct jobC {
    int id = 0;
    jobLogC* log = nullptr;
    std::function<void()> body;

    static void run(void* argument) {
        jobC* job = static_cast<jobC*>(argument);
        if (job->log->inside.fetch_add(1) != 0) {
            job->log->overlapped = true;
        }
        {
            std::lock_guard<std::mutex> hold(job->log->m);
            job->log->order.push_back(job->id);
            job->log->threads.push_back(std::this_thread::get_id());
        }
        if (job->body) {
            job->body();
        }
        job->log->inside.fetch_sub(1);
        ++probe::jobsRun;
    }
};

// A connection thread in miniature: submits one job and reports how runInZ ended ("" when it
// returned normally, else the text it raised) and when.
struct submitterC {
    jobC job;
    std::atomic<bool> returned{false};
    std::thread::id thread;  // set before runInZ is called, read once outcome is ready
    std::future<std::string> outcome;

    void submit() {
        outcome = std::async(std::launch::async, [this] {
            thread = std::this_thread::get_id();
            std::string text;
            try {
                zThreadMgrC::runInZ(jobC::run, &job);
            } catch (const std::string& failure) {
                text = failure;
            }
            returned = true;
            return text;
        });
    }
    bool finished(clockT::duration timeout = 10s) {
        return outcome.wait_for(timeout) == std::future_status::ready;
    }
};

class ZThreadMgr : public ::testing::Test {
protected:
    void SetUp() override {
        probe::clear();
        host.runOnHost([this] { hostThread = std::this_thread::get_id(); });
        zThreadMgrC::start();
    }
    void TearDown() override {
        try {
            zThreadMgrC::shutdown();
        } catch (const std::string&) {
            // the test shut the manager down itself
        }
    }

    std::unique_ptr<submitterC> submitter(int id, std::function<void()> body = {}) {
        auto s = std::make_unique<submitterC>();
        s->job.id = id;
        s->job.log = &log;
        s->job.body = std::move(body);
        return s;
    }

    // The manager thread keeps the handle it registered only once the registration has returned,
    // so a job submitted at once may find none and leave its request to the manager. A first job
    // served from start to end shows the handle kept.
    void serveFirstJob() {
        jobLogC aside;
        auto warmUp = submitter(100);
        warmUp->job.log = &aside;
        warmUp->submit();
        ASSERT_TRUE(warmUp->finished());
        ASSERT_TRUE(probe::allRunsEnded());
    }

    zelmar::hostC host;
    zThreadMgrC manager;  // as the gateway makes it, on first use
    std::thread::id hostThread;
    jobLogC log;
};

// Jobs queued by several threads while the host thread is held in a first job: all run on the host
// thread, alone, in the order they were queued, and each submitter goes on as soon as its own job
// is done, not when the whole run ends (the next job waits to see it released).
TEST_F(ZThreadMgr, SubmittersRunOneAtATimeInOrderAndAreReleasedAfterTheirOwnJob) {
    constexpr int count = 5;
    std::atomic<bool> firstStarted{false};
    std::atomic<bool> go{false};
    std::vector<std::unique_ptr<submitterC>> submitters;
    std::vector<bool> sawPreviousReleased(count, false);
    for (int k = 0; k < count; ++k) {
        submitters.push_back(submitter(k, [&, k] {
            if (k == 0) {
                firstStarted = true;
                eventually([&] { return go.load(); });
            } else {
                sawPreviousReleased[k] = eventually([&] { return submitters[k - 1]->returned.load(); }, 5s);
            }
        }));
    }
    submitters[0]->submit();
    ASSERT_TRUE(eventually([&] { return firstStarted.load(); }));
    for (int k = 1; k < count; ++k) {
        submitters[k]->submit();
        ASSERT_TRUE(eventually([&] { return zThreadMgrC::queuedJobs() == static_cast<std::size_t>(k); }));
    }
    go = true;
    for (auto& s : submitters) {
        ASSERT_TRUE(s->finished());
        EXPECT_EQ(s->outcome.get(), "");
    }
    EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(log.threads, std::vector<std::thread::id>(count, hostThread));
    EXPECT_FALSE(log.overlapped);
    for (int k = 1; k < count; ++k) {
        EXPECT_TRUE(sawPreviousReleased[k]) << "job " << k;
    }
    ASSERT_TRUE(probe::allRunsEnded());
    std::lock_guard<std::mutex> hold(probe::m);
    EXPECT_EQ(probe::servingRuns, 1) << "jobs queued during a run are served by that run";
}

// Three threads submit job after job: each new job arrives a few microseconds after the previous
// one ended, well within pollWait, so one request and one run serve the whole burst. A job that
// comes after that run has ended needs a new request and a new run.
//
// Whether a burst really stays within 5 ms is up to the scheduler: on a machine loaded far beyond
// its processors a submitter can miss the window. Such a burst is tried again (at most three
// bursts); a manager that does not keep its run open for new work fails every one of them.
TEST_F(ZThreadMgr, BurstWithinPollWaitIsServedByOneRunAndALaterJobByTheNext) {
    constexpr int threads = 3;
    constexpr int perThread = 20;
    auto burst = [this](int round) {
        std::atomic<int> ready{0};
        std::vector<std::future<std::string>> loops;
        for (int t = 0; t < threads; ++t) {
            loops.push_back(std::async(std::launch::async, [&, t] {
                ++ready;
                eventually([&] { return ready.load() == threads; });
                for (int i = 0; i < perThread; ++i) {
                    jobC job;
                    job.id = round * 1000 + t * 100 + i;
                    job.log = &log;
                    try {
                        zThreadMgrC::runInZ(jobC::run, &job);
                    } catch (const std::string& failure) {
                        return failure;
                    }
                }
                return std::string();
            }));
        }
        for (auto& l : loops) {
            EXPECT_EQ(l.wait_for(20s), std::future_status::ready);
            EXPECT_EQ(l.get(), "");
        }
    };
    auto servedBy = [] {
        EXPECT_TRUE(probe::allRunsEnded());
        std::lock_guard<std::mutex> hold(probe::m);
        return probe::servingRuns;
    };

    std::vector<int> runsPerBurst;
    for (int round = 0; round < 3 && (runsPerBurst.empty() || runsPerBurst.back() != 1); ++round) {
        const int before = round == 0 ? 0 : servedBy();
        burst(round);
        runsPerBurst.push_back(servedBy() - before);
    }
    EXPECT_EQ(runsPerBurst.back(), 1) << "runs per burst of " << threads * perThread << " jobs: "
                                      << ::testing::PrintToString(runsPerBurst);
    EXPECT_EQ(log.order.size(), runsPerBurst.size() * threads * perThread);
    EXPECT_FALSE(log.overlapped);
    // Each thread's own jobs keep their order.
    for (int t = 0; t < 3 * threads; ++t) {
        std::vector<int> mine;
        std::copy_if(log.order.begin(), log.order.end(), std::back_inserter(mine),
                     [t](int id) { return id / 100 == (t / threads) * 10 + t % threads; });
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "thread " << t;
    }

    const int servedBefore = servedBy();
    std::size_t requestsBefore = 0;
    {
        std::lock_guard<std::mutex> hold(probe::m);
        requestsBefore = probe::requests.size();
    }
    auto later = submitter(9999);
    later->submit();
    ASSERT_TRUE(later->finished());
    EXPECT_EQ(later->outcome.get(), "");
    EXPECT_EQ(servedBy(), servedBefore + 1);
    std::lock_guard<std::mutex> hold(probe::m);
    EXPECT_GT(probe::requests.size(), requestsBefore) << "the next run needs a new request";
}

// A job for an idle host: the submitter that finds no run serving and none asked for asks Zelmar
// itself, so that the job waits for Zelmar's wake-up alone and not for the manager thread's as
// well. One request serves it, made on the submitter's thread; so does the next job, once that run
// has ended. A job queued while a run serves makes no request of its own.
TEST_F(ZThreadMgr, SubmitterToAnIdleHostAsksForTheRunItself) {
    ASSERT_TRUE(probe::waitFor([] { return probe::registrations == 1; }));
    serveFirstJob();
    for (int k = 0; k < 2; ++k) {
        auto s = submitter(k);
        const std::size_t first = probe::requestsSoFar();
        s->submit();
        ASSERT_TRUE(s->finished());
        EXPECT_EQ(s->outcome.get(), "");
        ASSERT_TRUE(probe::allRunsEnded());
        EXPECT_EQ(probe::requestsBy(s->thread, first), 1) << "job " << k << " was not asked for by its own submitter";
    }

    std::atomic<bool> firstStarted{false};
    std::atomic<bool> go{false};
    auto holding = submitter(2, [&] {
        firstStarted = true;
        eventually([&] { return go.load(); });
    });
    const std::size_t first = probe::requestsSoFar();
    holding->submit();
    ASSERT_TRUE(eventually([&] { return firstStarted.load(); }));
    auto behind = submitter(3);
    behind->submit();
    ASSERT_TRUE(eventually([] { return zThreadMgrC::queuedJobs() == 1; }));
    go = true;
    ASSERT_TRUE(holding->finished());
    ASSERT_TRUE(behind->finished());
    EXPECT_EQ(behind->outcome.get(), "");
    ASSERT_TRUE(probe::allRunsEnded());
    EXPECT_EQ(probe::requestsBy(holding->thread, first), 1);
    EXPECT_EQ(probe::requestsBy(behind->thread, first), 0) << "a job queued behind a serving run asked for one more";
    EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3}));
}

// A connection that wakes after a quiet spell asks for the run before its job exists (expectJob):
// the request is made on its own thread, and the job it then submits is served by that run
// without a request of its own. While a run serves, expectJob asks for nothing; a run asked for
// that gets no job ends by itself, and the next job asks anew. Before start and after shutdown it
// does nothing.
TEST_F(ZThreadMgr, ExpectJobAsksAnIdleHostAheadOfTheJobItServes) {
    ASSERT_TRUE(probe::waitFor([] { return probe::registrations == 1; }));
    auto counts = [] {
        std::lock_guard<std::mutex> hold(probe::m);
        return std::make_tuple(probe::requests.size(), probe::servingRuns, probe::idleRuns);
    };
    serveFirstJob();

    // The early run waits a few milliseconds for its job; a machine that holds the submitter back
    // longer lets it end first, which is tried again (at most three times).
    bool servedAhead = false;
    for (int attempt = 0; attempt < 3 && !servedAhead; ++attempt) {
        const auto [first, servedBefore, idleBefore] = counts();
        std::atomic<bool> go{false};
        auto s = submitter(attempt);
        auto held = std::async(std::launch::async, [&] {
            eventually([&] { return go.load(); });
            s->submit();
        });
        zThreadMgrC::expectJob();
        go = true;
        held.get();
        ASSERT_TRUE(s->finished());
        EXPECT_EQ(s->outcome.get(), "");
        ASSERT_TRUE(probe::allRunsEnded());
        const auto [after, servedAfter, idleAfter] = counts();
        if (idleAfter != idleBefore) continue;
        servedAhead = true;
        EXPECT_EQ(probe::requestsBy(std::this_thread::get_id(), first), 1) << "expectJob made no request of its own";
        EXPECT_EQ(probe::requestsBy(s->thread, first), 0) << "the job asked again for the run asked for ahead of it";
        EXPECT_EQ(servedAfter, servedBefore + 1);
        EXPECT_EQ(after, first + 1);
    }
    EXPECT_TRUE(servedAhead) << "every early run ended before its job came";

    // While a run serves a job, there is nothing to ask for.
    {
        std::atomic<bool> started{false};
        std::atomic<bool> go{false};
        auto holding = submitter(10, [&] {
            started = true;
            eventually([&] { return go.load(); });
        });
        holding->submit();
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        const std::size_t first = std::get<0>(counts());
        zThreadMgrC::expectJob();
        EXPECT_EQ(probe::requestsBy(std::this_thread::get_id(), first), 0) << "asked for a run while one served";
        go = true;
        ASSERT_TRUE(holding->finished());
        ASSERT_TRUE(probe::allRunsEnded());
    }

    // A run asked for in vain ends without a job, and leaves the next job to ask for its own.
    {
        const auto [first, servedBefore, idleBefore] = counts();
        zThreadMgrC::expectJob();
        ASSERT_TRUE(probe::allRunsEnded());
        EXPECT_EQ(std::get<2>(counts()), idleBefore + 1);
        auto next = submitter(11);
        next->submit();
        ASSERT_TRUE(next->finished());
        EXPECT_EQ(next->outcome.get(), "");
        ASSERT_TRUE(probe::allRunsEnded());
        EXPECT_EQ(probe::requestsBy(next->thread, first), 1);
        EXPECT_EQ(std::get<1>(counts()), servedBefore + 1);
    }

    zThreadMgrC::shutdown();
    const std::size_t first = std::get<0>(counts());
    zThreadMgrC::expectJob();
    EXPECT_EQ(std::get<0>(counts()), first) << "asked for a run after shutdown";
}

// While the host thread computes for two seconds it serves no callbacks: the manager repeats its
// request about every addWait, and once the host is free the first run serves every queued job
// while the surplus runs return at once.
TEST_F(ZThreadMgr, BusyHostGetsRequestsRepeatedAndTheFirstRunServesAll) {
    std::atomic<bool> busyStarted{false};
    auto busy = std::async(std::launch::async, [&] {
        return host.runOnHost([&] {
            busyStarted = true;
            zexEvalString("busy(2)");
        });
    });
    ASSERT_TRUE(eventually([&] { return busyStarted.load(); }));
    std::vector<std::unique_ptr<submitterC>> submitters;
    for (int k = 0; k < 3; ++k) {
        submitters.push_back(submitter(k));
        submitters.back()->submit();
    }
    ASSERT_TRUE(eventually([] { return zThreadMgrC::queuedJobs() == 3; }));
    for (auto& s : submitters) {
        ASSERT_TRUE(s->finished(20s));
        EXPECT_EQ(s->outcome.get(), "");
    }
    ASSERT_EQ(busy.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(busy.get().ok);
    ASSERT_TRUE(probe::allRunsEnded());

    std::lock_guard<std::mutex> hold(probe::m);
    ASSERT_GE(probe::requests.size(), 3u) << "two busy seconds hold about four requests";
    for (std::size_t i = 1; i < probe::requests.size(); ++i) {
        const auto gap = probe::requests[i] - probe::requests[i - 1];
        EXPECT_GE(gap, 450ms) << "request " << i;
        EXPECT_LE(gap, 1500ms) << "request " << i;
    }
    EXPECT_EQ(probe::servingRuns, 1);
    EXPECT_EQ(probe::idleRuns, int(probe::requests.size()) - 1);
    EXPECT_LT(probe::longestIdleRun, 100ms) << "a surplus run returns at once";
    EXPECT_EQ(log.order.size(), 3u);
}

// Shutdown while the host thread is inside a job and two more wait: the two submitters are released
// with the shutdown text and their jobs never run; the job already taken runs to its end and its
// submitter returns normally; shutdown itself does not wait for that job.
TEST_F(ZThreadMgr, ShutdownReleasesQueuedSubmittersAndLetsTheTakenJobFinish) {
    std::atomic<bool> firstStarted{false};
    std::atomic<bool> go{false};
    auto taken = submitter(0, [&] {
        firstStarted = true;
        eventually([&] { return go.load(); });
    });
    taken->submit();
    ASSERT_TRUE(eventually([&] { return firstStarted.load(); }));
    auto queued1 = submitter(1);
    auto queued2 = submitter(2);
    queued1->submit();
    queued2->submit();
    ASSERT_TRUE(eventually([] { return zThreadMgrC::queuedJobs() == 2; }));

    auto stopping = std::async(std::launch::async, [] { zThreadMgrC::shutdown(); });
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    stopping.get();
    ASSERT_TRUE(queued1->finished());
    ASSERT_TRUE(queued2->finished());
    EXPECT_EQ(queued1->outcome.get(), shutdownText);
    EXPECT_EQ(queued2->outcome.get(), shutdownText);
    EXPECT_FALSE(taken->finished(0s));
    EXPECT_EQ(zThreadMgrC::queuedJobs(), 0u);

    jobC refused;
    refused.log = &log;
    try {
        zThreadMgrC::runInZ(jobC::run, &refused);
        ADD_FAILURE() << "runInZ after shutdown returned";
    } catch (const std::string& failure) {
        EXPECT_EQ(failure, shutdownText);
    }

    go = true;
    ASSERT_TRUE(taken->finished());
    EXPECT_EQ(taken->outcome.get(), "");
    EXPECT_EQ(log.order, std::vector<int>{0});
    EXPECT_TRUE(probe::allRunsEnded()) << "the run in progress ends after its job";
}

// The lifecycle of start and shutdown, with its texts; a second start begins a fresh manager thread,
// which registers with the callback service again and serves jobs as the first did.
TEST_F(ZThreadMgr, StartShutdownStartAgain) {
    auto expectFailure = [](const std::function<void()>& operation, const std::string& text) {
        try {
            operation();
            ADD_FAILURE() << "expected \"" << text << "\"";
        } catch (const std::string& failure) {
            EXPECT_EQ(failure, text);
        }
    };
    auto runOne = [&](int id) {
        auto s = submitter(id);
        s->submit();
        ASSERT_TRUE(s->finished());
        EXPECT_EQ(s->outcome.get(), "");
    };

    expectFailure(zThreadMgrC::start, "zThreadMgrC::start: already started");
    runOne(1);
    zThreadMgrC::shutdown();
    expectFailure(zThreadMgrC::shutdown, "zThreadMgrC::shutdown: not started");
    expectFailure([] { zThreadMgrC::runInZ(jobC::run, nullptr); }, shutdownText);

    zThreadMgrC::start();
    runOne(2);
    runOne(3);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
    std::lock_guard<std::mutex> hold(probe::m);
    EXPECT_EQ(probe::registrations, 2) << "only a run the fresh thread asked for serves jobs 2 and 3";
}

// A Zelmar function may stop and start the server from inside a call, so the run that is serving
// that call outlives the manager that asked for it. When it ends it must not disturb the cycle of
// the new manager: were it to open the new cycle's run gate, every run the new manager asks for
// would return at once and no job would ever be served again.
TEST_F(ZThreadMgr, RunOutlivingARestartLeavesTheNewCycleAlone) {
    std::atomic<bool> firstStarted{false};
    std::atomic<bool> go{false};
    auto inCall = submitter(0, [&] {
        firstStarted = true;
        eventually([&] { return go.load(); });
    });
    inCall->submit();
    ASSERT_TRUE(eventually([&] { return firstStarted.load(); }));
    zThreadMgrC::shutdown();
    zThreadMgrC::start();
    auto during = submitter(1);
    during->submit();
    ASSERT_TRUE(eventually([] { return zThreadMgrC::queuedJobs() == 1; }));
    go = true;
    ASSERT_TRUE(inCall->finished());
    EXPECT_EQ(inCall->outcome.get(), "");
    ASSERT_TRUE(during->finished());
    EXPECT_EQ(during->outcome.get(), "");
    // Let the old run end (and any run asked for meanwhile) before new work comes.
    ASSERT_TRUE(probe::allRunsEnded());

    for (int k = 2; k < 5; ++k) {
        auto after = submitter(k);
        after->submit();
        ASSERT_TRUE(after->finished()) << "job " << k << " is never served";
        EXPECT_EQ(after->outcome.get(), "");
    }
    EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Under continuous load a run hands Zelmar back its thread at the first job end after its budget of
// wall time (50 seconds unless the manager is given another); the jobs still waiting are served by
// the next cycle. Here the budget is a fifth of a second and the first job takes half a second.
TEST_F(ZThreadMgr, RunEndsAtTheFirstJobEndAfterItsBudget) {
    zThreadMgrC::shutdown();
    probe::clear();
    zThreadMgrC::settingsC settings;
    settings.runBudgetSeconds = 0.2;
    zThreadMgrC budgeted(settings);
    zThreadMgrC::start();
    std::atomic<bool> firstStarted{false};
    auto longJob = submitter(0, [&] {
        firstStarted = true;
        zexEvalString("busy(0.5)");
    });
    longJob->submit();
    ASSERT_TRUE(eventually([&] { return firstStarted.load(); }));
    auto waiting = submitter(1);
    waiting->submit();
    ASSERT_TRUE(eventually([] { return zThreadMgrC::queuedJobs() == 1; }));
    ASSERT_TRUE(longJob->finished());
    ASSERT_TRUE(waiting->finished());
    EXPECT_EQ(waiting->outcome.get(), "");
    ASSERT_TRUE(probe::allRunsEnded());
    std::lock_guard<std::mutex> hold(probe::m);
    EXPECT_EQ(probe::servingRuns, 2) << "the job queued during the long one belongs to a new run";
    EXPECT_EQ(probe::requests.size(), 2u);
}

// A job must not unwind, but one that does (here with a Zelmar error) must neither leave its
// submitter waiting nor stall the manager: the submitter fails with its own text and the next job
// is served by a new run.
TEST_F(ZThreadMgr, JobThatUnwindsReleasesItsSubmitterAndTheNextJobRuns) {
    auto failing = submitter(1, [] { zexErrMsgIdAndTxt("test:unwind", "job gave up"); });
    failing->submit();
    ASSERT_TRUE(failing->finished());
    EXPECT_EQ(failing->outcome.get(), "zThreadMgrC::runInZ: job ended by an exception");

    auto next = submitter(2);
    next->submit();
    ASSERT_TRUE(next->finished());
    EXPECT_EQ(next->outcome.get(), "");
    EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
}

// A shutdown that lands just as the manager thread wakes for new work must still end that thread
// (and so return); every submitter gets either its job run or the shutdown text.
TEST_F(ZThreadMgr, ShutdownRacingNewWorkAlwaysEnds) {
    zThreadMgrC::shutdown();
    auto rounds = std::async(std::launch::async, [this] {
        for (int i = 0; i < 2000; ++i) {
            zThreadMgrC::start();
            auto s = submitter(i);
            s->submit();
            if (i % 2 == 1) {
                std::this_thread::yield();
            }
            zThreadMgrC::shutdown();
            if (!s->finished()) {
                return "submitter " + std::to_string(i) + " still waits after shutdown";
            }
            const std::string outcome = s->outcome.get();
            if (outcome != "" && outcome != shutdownText) {
                return "submitter " + std::to_string(i) + ": " + outcome;
            }
        }
        return std::string();
    });
    if (rounds.wait_for(60s) != std::future_status::ready) {
        // The manager thread never ended and shutdown waits for it: nothing here can be unwound.
        std::fprintf(stderr, "shutdown racing new work hung\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_EQ(rounds.get(), "");
}

// Jobs of every length from several threads at once: none, a few microseconds (a submitter that is
// still spinning sees its job end), and three milliseconds computed on Zelmar's thread, longer than
// any submitter spins, so that it has gone to sleep when the job ends. Each job writes plain memory
// of its submitter on Zelmar's thread, which the submitter reads once runInZ has returned: the
// hand-off must order the two either way (ThreadSanitizer checks it). After the run has ended, the
// idle host is woken for one more job.
TEST_F(ZThreadMgr, JobsShorterAndLongerThanEverySpinHandOverTheirResults) {
    struct workC {
        jobLogC* log;
        int id;
        clockT::duration length;
        long result = 0;  // written on Zelmar's thread, read by the submitter
        static void run(void* argument) {
            workC* work = static_cast<workC*>(argument);
            const clockT::time_point until = clockT::now() + work->length;
            while (clockT::now() < until) {
            }
            work->result = work->id * 7L + 1;
            work->log->inside.fetch_add(0);
            ++probe::jobsRun;
        }
    };
    constexpr int threads = 3;
    constexpr int perThread = 60;
    const clockT::duration lengths[] = {0us, 20us, 3ms};
    std::vector<std::future<std::string>> loops;
    for (int t = 0; t < threads; ++t) {
        loops.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < perThread; ++i) {
                workC work{&log, t * 1000 + i, lengths[(i + t) % 3]};
                try {
                    zThreadMgrC::runInZ(workC::run, &work);
                } catch (const std::string& failure) {
                    return failure;
                }
                if (work.result != work.id * 7L + 1) return "job " + std::to_string(work.id) + " left no result";
            }
            return std::string();
        }));
    }
    for (auto& l : loops) {
        ASSERT_EQ(l.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(l.get(), "");
    }
    ASSERT_TRUE(probe::allRunsEnded());
    workC last{&log, 99, 0us};
    auto after = std::async(std::launch::async, [&] {
        zThreadMgrC::runInZ(workC::run, &last);
        return last.result;
    });
    ASSERT_EQ(after.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(after.get(), 99 * 7L + 1);
}

// More submitters than may spin behind the front at once (all processors but one): of the
// jobs queued behind others, some submitters spin through their wait and some sleep, and either
// way each sees its own job's result, written on Zelmar's thread (ThreadSanitizer checks the
// order), and none is left waiting.
TEST_F(ZThreadMgr, SubmittersQueuedBehindOthersSpinOrSleepAndEachSeesItsOwnResult) {
    struct resultC {
        int id;
        long value = 0;  // written on Zelmar's thread, read by the submitter
        static void run(void* argument) {
            resultC* r = static_cast<resultC*>(argument);
            r->value = r->id * 3L + 2;
            ++probe::jobsRun;
        }
    };
    const int threads = static_cast<int>(std::max(8u, std::thread::hardware_concurrency() + 2));
    constexpr int perThread = 50;
    std::atomic<int> ready{0};
    std::vector<std::future<std::string>> loops;
    for (int t = 0; t < threads; ++t) {
        loops.push_back(std::async(std::launch::async, [&, t] {
            ++ready;
            eventually([&] { return ready.load() == threads; });
            for (int i = 0; i < perThread; ++i) {
                resultC r{t * 1000 + i};
                try {
                    zThreadMgrC::runInZ(resultC::run, &r);
                } catch (const std::string& failure) {
                    return failure;
                }
                if (r.value != r.id * 3L + 2) return "job " + std::to_string(r.id) + " left no result";
            }
            return std::string();
        }));
    }
    for (auto& l : loops) {
        ASSERT_EQ(l.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(l.get(), "");
    }
}

}  // namespace
}  // namespace vindar
