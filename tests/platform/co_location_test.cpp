// Where a co-simulation's threads run: free while the machine has processors to spare, together on
// one processor of their own once it has not; the machine's table that counts them.
#include "platform/co_location.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/wait_policy.h"
#include "support/process.h"

namespace vindar {
namespace {

// The processors the calling thread may run on now.
std::set<int> threadProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::set<int> result;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return result;
    for (int p = 0; p < CPU_SETSIZE; ++p)
        if (CPU_ISSET(p, &set)) result.insert(p);
    return result;
}

// A thread that runs what it is given, one step at a time, so that the same thread is the one a
// connection's end keeps placing, as a connection thread is. A step that does not end in time fails.
class stepThreadC {
public:
    stepThreadC() : thread([this] { serve(); }) {}
    ~stepThreadC() {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }
    void run(std::function<void()> step) {
        std::unique_lock<std::mutex> hold(lock);
        next = std::move(step);
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [this] { return !next; })) << "a step hung";
    }

private:
    void serve() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return stopping || next; });
            if (!next) return;
            next();
            next = nullptr;
            changed.notify_all();
        }
    }
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> next;
    bool stopping = false;
    std::thread thread;
};

// One end of a co-simulation on a thread of its own, and what its thread looked like at its last
// follow.
struct endC {
    stepThreadC thread;
    std::optional<coLocationC> place;
    int processor = -1;
    std::set<int> allowed;
    bool placed = false;

    void join(std::uint64_t key, coSideE side) {
        thread.run([this, key, side] { place.emplace(key, side); });
    }
    void follow() {
        thread.run([this] {
            place->follow();
            processor = place->processor();
            allowed = threadProcessors();
            placed = threadPlaced();
        });
    }
    void leave() {
        thread.run([this] {
            place.reset();
            allowed = threadProcessors();
            placed = threadPlaced();
        });
    }
};

// Each run of this program has a table of its own, so that the co-simulations of other tests
// running meanwhile neither count here nor see these.
class CoLocation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("VINDAR_PLACES") != nullptr) return;
        static const std::string path =
            (std::filesystem::temp_directory_path() / ("vindar-places-test-" + std::to_string(::getpid()))).string();
        ::setenv("VINDAR_PLACES", path.c_str(), 1);
        std::atexit([] { std::filesystem::remove(path); });
    }
    void TearDown() override { setWaitMode(waitModeE::automatic); }

    static std::uint64_t freshKey() {
        static std::uint32_t next = 1;
        return coLocationKey(static_cast<std::uint32_t>(::getpid()), next++);
    }
    // Enough co-simulations, two ends each, for the machine to count as full: more than a third of
    // this process's processors.
    static int fillingTheMachine() { return usableProcessors() / 3 + 1; }
};

TEST_F(CoLocation, KeysAreTheSameAtBothEndsAndNeverNone) {
    EXPECT_EQ(coLocationKey(100, 200), coLocationKey(100, 200));
    EXPECT_NE(coLocationKey(100, 200), coLocationKey(200, 100));
    EXPECT_EQ(coLocationKey(0, 200), 0u) << "a process that cannot be told has no row";
    EXPECT_NE(coLocationKey(0x0100007f, 51234, 0x0100007f, 4449), coLocationKey(0x0100007f, 51235, 0x0100007f, 4449));
    EXPECT_NE(coLocationKey(0x0100007f, 0, 0x0100007f, 0), 0u);
}

// Below a third of the processors nothing is placed; once the co-simulations fill the machine both
// ends of each are kept on one processor, the same for both, among the process's own, and no two
// co-simulations share one while there are processors enough. As they end, the rest run free again
// on the process's processors.
TEST_F(CoLocation, BothEndsShareOneProcessorOnceTheMachineIsFull) {
    const std::set<int> own = threadProcessors();
    const int n = fillingTheMachine();
    if (n > static_cast<int>(own.size())) GTEST_SKIP() << "too few processors to give each its own";
    const int before = coSimulationsRunning();
    ASSERT_GE(before, 0) << "no table";
    std::vector<std::unique_ptr<endC>> simulators, hosts;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t key = freshKey();
        simulators.push_back(std::make_unique<endC>());
        hosts.push_back(std::make_unique<endC>());
        simulators.back()->join(key, coSideE::simulator);
        if (i == 0) {
            // One end alone is no co-simulation yet.
            EXPECT_EQ(coSimulationsRunning(), before);
            simulators.back()->follow();
            EXPECT_EQ(simulators.back()->processor, -1);
        }
        hosts.back()->join(key, coSideE::host);
    }
    EXPECT_EQ(coSimulationsRunning(), before + n);
    // All at once, as the connections of one host and their simulators do: the table takes one
    // thread at a time, of this process too.
    {
        std::vector<std::thread> following;
        for (int i = 0; i < n; ++i) {
            following.emplace_back([&, i] { simulators[i]->follow(); });
            following.emplace_back([&, i] { hosts[i]->follow(); });
        }
        for (std::thread& t : following) t.join();
    }
    std::set<int> taken;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("co-simulation " + std::to_string(i));
        ASSERT_GE(simulators[i]->processor, 0);
        EXPECT_EQ(simulators[i]->processor, hosts[i]->processor);
        EXPECT_TRUE(own.count(simulators[i]->processor));
        EXPECT_EQ(simulators[i]->allowed, std::set<int>{simulators[i]->processor});
        EXPECT_EQ(hosts[i]->allowed, std::set<int>{hosts[i]->processor});
        EXPECT_TRUE(hosts[i]->placed);
        taken.insert(simulators[i]->processor);
    }
    EXPECT_EQ(static_cast<int>(taken.size()), n) << "two co-simulations share a processor while others are free";

    // The first one ends; the others no longer fill the machine and run free at their next follow.
    simulators[0]->leave();
    hosts[0]->leave();
    EXPECT_EQ(hosts[0]->allowed, own) << "a connection's thread that goes is given back its processors";
    EXPECT_EQ(coSimulationsRunning(), before + n - 1);
    if (n < 2) return;
    hosts[1]->follow();
    EXPECT_EQ(hosts[1]->processor, -1);
    EXPECT_EQ(hosts[1]->allowed, own);
    EXPECT_FALSE(hosts[1]->placed);
}

// Zelmar's thread serves every connection of its process: it goes where the process's one host end
// is kept; while the process has a second one, it has a processor of its own that no co-simulation
// is given, and it counts as a co-simulation itself.
TEST_F(CoLocation, TheSharedThreadFollowsTheProcesssOnlyHostEnd) {
    const std::set<int> own = threadProcessors();
    const int n = fillingTheMachine();
    if (n + 1 > static_cast<int>(own.size())) GTEST_SKIP() << "too few processors";
    const int before = coSimulationsRunning();
    ASSERT_GE(before, 0);
    // The other co-simulations that fill the machine belong to another process, which holds them
    // until its end of the pipe closes.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(gate[1]);
        for (int i = 1; i < n; ++i) {
            new coLocationC(coLocationKey(::getpid(), i), coSideE::simulator);
            new coLocationC(coLocationKey(::getpid(), i), coSideE::host);
        }
        char c;
        (void)!::read(gate[0], &c, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (coSimulationsRunning() < before + n - 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();

    const std::uint64_t key = freshKey();
    endC simulator, host;
    simulator.join(key, coSideE::simulator);
    host.join(key, coSideE::host);
    simulator.follow();
    host.follow();
    stepThreadC zelmar;
    std::set<int> sharedAllowed;
    const auto followShared = [&] {
        zelmar.run([&] {
            followOnSharedThread();
            sharedAllowed = threadProcessors();
        });
    };
    ASSERT_GE(host.processor, 0);
    followShared();
    EXPECT_EQ(sharedAllowed, std::set<int>{host.processor});
    {
        endC second;
        second.join(freshKey(), coSideE::host);
        followShared();
        ASSERT_EQ(sharedAllowed.size(), 1u);
        EXPECT_NE(*sharedAllowed.begin(), host.processor) << "Zelmar's thread was given a co-simulation's processor";
        EXPECT_EQ(coSimulationsRunning(), before + n + 1);
        second.leave();
        EXPECT_EQ(coSimulationsRunning(), before + n) << "Zelmar's thread's row outlived the second host end";
    }
    followShared();
    EXPECT_EQ(sharedAllowed, std::set<int>{host.processor});
    ::close(gate[1]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

// A process that ends without leaving (killed, crashed) leaves its rows to the next look, which
// clears them: they count no more.
TEST_F(CoLocation, RowsOfProcessesThatDiedAreCleared) {
    const int before = coSimulationsRunning();
    ASSERT_GE(before, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static coLocationC* simulator = new coLocationC(coLocationKey(::getpid(), 1), coSideE::simulator);
        static coLocationC* host = new coLocationC(coLocationKey(::getpid(), 1), coSideE::host);
        (void)simulator;
        (void)host;
        ::_exit(coSimulationsRunning() == before + 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's co-simulation was not counted";
    EXPECT_EQ(coSimulationsRunning(), before);
}

// always gives the machine to one co-simulation: nothing joins, nothing is placed. A table that
// another user may write is not trusted: nothing is placed either.
TEST_F(CoLocation, AlwaysAndAnUntrustedTablePlaceNothing) {
    if (std::getenv("VINDAR_EXPECT_NO_TABLE") != nullptr) {
        EXPECT_EQ(coSimulationsRunning(), -1);
        return;
    }
    const int before = coSimulationsRunning();
    setWaitMode(waitModeE::always);
    {
        const std::uint64_t key = freshKey();
        coLocationC simulator(key, coSideE::simulator), host(key, coSideE::host);
        EXPECT_EQ(coSimulationsRunning(), before);
        host.follow();
        EXPECT_EQ(host.processor(), -1);
    }
    const std::string loose = std::string(::getenv("VINDAR_PLACES")) + "-loose";
    std::ofstream(loose).put('x');
    ::chmod(loose.c_str(), 0666);
    test::processC child({std::filesystem::read_symlink("/proc/self/exe").string(),
                          "--gtest_filter=CoLocation.AlwaysAndAnUntrustedTablePlaceNothing"},
                         ".", test::processC::errorsE::merged,
                         {"VINDAR_PLACES=" + loose, std::string("VINDAR_EXPECT_NO_TABLE=1")});
    const auto code = child.finish();
    std::filesystem::remove(loose);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << child.out();
}

}  // namespace
}  // namespace vindar
