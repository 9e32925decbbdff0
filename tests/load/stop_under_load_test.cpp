// stop_under_load_test.cpp: "STOP" and new starts while simulators call and connect, over TCP and the pipe.
//
// Stopping must end every thread the server started, whatever its connections were doing, leave no
// kept array behind, and leave the module ready for the next start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/pipe_connect.h"
#include "platform/winsock2.h"
#include "support/plus_one.h"
#include "support/private_runtime_dir.h"
#include "support/process_threads.h"
#include "support/socket_pair.h"
#include "support/vindar_host.h"

namespace {

using namespace std::chrono_literals;
using vindar::test::plusOneClientC;

// What a call may fail with when the server goes away under it: anything but a reply that was
// answered wrongly.
bool endedByTheServer(const std::string& failure) {
    return !failure.empty() && failure.rfind("q came back", 0) != 0 && failure.rfind("next time", 0) != 0 &&
           failure.rfind("status", 0) != 0;
}

class StopUnderLoad : public ::testing::Test {
protected:
    StopUnderLoad() {
        win32::WSADATA data;
        win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
        vindar::test::definePlusOne(vindar.host);
        // The test and the host thread; every server thread comes and goes on top of these.
        threadsIdle = vindar::test::processThreads();
    }

    // A command that must end: a hang fails the test at once instead of at the ctest time-out.
    zelmar::resultC runBounded(const std::string& command) {
        auto done = std::async(std::launch::async, [&] { return vindar.run(command); });
        if (done.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not end";
            std::_Exit(1);
        }
        return done.get();
    }

    // After everything stopped: a new server serves a new simulator, and the only kept arrays are
    // its own (its function's input structure and time, and its out port's array).
    void nextStartServes() {
        ASSERT_TRUE(vindar::test::waitThreadsAtMost(threadsIdle)) << vindar::test::processThreads() << " threads, "
                                                                   << threadsIdle << " expected";
        vindar.startSocketServer();
        plusOneClientC fresh(vindar.connect());
        EXPECT_EQ(fresh.call(41, 1), "");
        EXPECT_EQ(vindar.host.persistentArrays(), 3u);
    }

    vindar::test::privateRuntimeDirC pipes;
    vindar::test::vindarHostC vindar;
    std::size_t threadsIdle = 0;
};

TEST_F(StopUnderLoad, StopWhileEightConnectionsHaveCallsInFlight) {
    // Under continuous calls Zelmar's thread keeps serving them, and a command waits for a gap; the
    // callers make one, and go on calling the moment the command has begun.
    std::mutex lock;
    std::condition_variable changed;
    bool pausing = false;
    bool commandStarted = false;
    vindar.host.defineFunction("commandstarted", [&](int, zxArray*[], int, const zxArray*[]) {
        std::lock_guard<std::mutex> hold(lock);
        commandStarted = true;
        changed.notify_all();
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        vindar.startSocketServer();
        std::vector<std::unique_ptr<plusOneClientC>> sims;
        for (int c = 0; c < 8; ++c) sims.push_back(std::make_unique<plusOneClientC>(vindar.connect()));
        {
            std::lock_guard<std::mutex> hold(lock);
            pausing = false;
            commandStarted = false;
        }
        std::vector<std::atomic<int>> answered(8);
        std::vector<std::string> ended(8);
        std::vector<std::thread> callers;
        for (int c = 0; c < 8; ++c) {
            callers.emplace_back([&, c] {
                for (int i = 0; ended[c].empty(); ++i) {
                    {
                        std::unique_lock<std::mutex> hold(lock);
                        changed.wait_for(hold, 20s, [&] { return !pausing || commandStarted; });
                    }
                    ended[c] = sims[c]->call(c * 1000000 + i, i + 1);
                    if (ended[c].empty()) ++answered[c];
                }
            });
        }
        ASSERT_TRUE(vindar::test::waitUntil([&] {
            for (auto& a : answered)
                if (a < 3) return false;
            return true;
        }));
        {
            std::lock_guard<std::mutex> hold(lock);
            pausing = true;
        }
        // Zelmar computes for a moment without serving callbacks, as a user's script does, and then
        // stops the server: by then every connection has a call waiting for Zelmar's thread.
        const zelmar::resultC stopped = runBounded("commandstarted(); busy(0.2); vindar('stop')");
        EXPECT_TRUE(stopped.ok) << stopped.errorText;
        EXPECT_EQ(stopped.printed, "Vindar server was shutdown\n");
        for (auto& t : callers) t.join();
        for (int c = 0; c < 8; ++c) EXPECT_TRUE(endedByTheServer(ended[c])) << "connection " << c << ": " << ended[c];
        sims.clear();
        EXPECT_TRUE(vindar::test::waitThreadsAtMost(threadsIdle)) << "a server thread outlived STOP";
    }
    nextStartServes();
}

// A simulator's own function stops the server (the end of a simulation, say) while seven other
// calls wait behind it.
TEST_F(StopUnderLoad, AFunctionThatStopsTheServerWhileSevenCallsWait) {
    std::atomic<int> stops{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> evalFailed{false};
    vindar.host.defineFunction("stopper", [&](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        entered = true;
        // Not before every other simulator has its call queued behind this one.
        vindar::test::waitUntil([&] { return stops.load() == 7; });
        if (zexEvalString("vindar('stop')") != 0) evalFailed = true;
        plhs[0] = zxCreateStructMatrix(0, 0, 0, nullptr);
        if (nlhs >= 2) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vindar.startSocketServer();
    auto stopper = vindar.connect();
    stopper->registerFunction(1, "stopper", 0, {}, {});
    std::vector<std::unique_ptr<plusOneClientC>> sims;
    for (int c = 0; c < 7; ++c) sims.push_back(std::make_unique<plusOneClientC>(vindar.connect()));
    stopper->call(1, 1);
    stopper->flush();
    ASSERT_TRUE(vindar::test::waitUntil([&] { return entered.load(); }));
    std::vector<std::string> ended(7);
    std::vector<std::thread> callers;
    for (int c = 0; c < 7; ++c) {
        callers.emplace_back([&, c] {
            ++stops;
            ended[c] = sims[c]->call(c, 1);
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_FALSE(evalFailed);
    for (int c = 0; c < 7; ++c) EXPECT_TRUE(endedByTheServer(ended[c])) << "connection " << c << ": " << ended[c];
    // The stopper's own reply had no connection left to go to.
    EXPECT_TRUE(stopper->readUntilClosed(20s).has_value());
    sims.clear();
    stopper.reset();
    EXPECT_EQ(vindar.run("vindar('status')").printed, "Vindar is NOT running\n");
    nextStartServes();
}

// Every start takes the same port again, below the range the system hands out for port 0, so that a
// client between two lives of the server meets a refusal, not some other process's server that was
// given the port the moment it was free. Each client tries once per cycle, at
// whatever moment of it: calling without pause would keep Zelmar's thread serving them, and each
// "STOP" would wait for a gap in the calls.
TEST_F(StopUnderLoad, TwoHundredStartsAndStopsWhileClientsConnect) {
    std::atomic<std::uint16_t> port{0};
    std::mt19937 pick{std::random_device{}()};
    for (int tries = 0; tries < 100 && port == 0; ++tries) {
        const auto candidate = static_cast<std::uint16_t>(20000 + pick() % 10000);
        if (runBounded("vindar('socket', " + std::to_string(candidate) + ")").ok) port = candidate;
    }
    ASSERT_NE(port.load(), 0) << "no free port below the system's own range";
    ASSERT_TRUE(runBounded("vindar('stop')").ok);
    std::mutex lock;
    std::condition_variable changed;
    int cycle = 0;
    bool done = false;
    int attempts = 0;
    std::atomic<int> served{0};
    std::vector<std::string> wrong;
    std::vector<std::thread> connectors;
    for (int c = 0; c < 2; ++c) {
        connectors.emplace_back([&, c] {
            for (int seen = 0;;) {
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait_for(hold, 20s, [&] { return done || cycle != seen; });
                    if (done) return;
                    seen = cycle;
                }
                try {
                    plusOneClientC sim(tresso::serverConnectionC::connect("127.0.0.1", port, 2s));
                    const std::string failure = sim.call(c * 1000000 + seen, 1, 5s);
                    if (failure.empty())
                        ++served;
                    else if (!endedByTheServer(failure)) {
                        std::lock_guard<std::mutex> hold(lock);
                        wrong.push_back(failure);
                    }
                } catch (const std::string&) {
                    // Refused, or cut during the handshake: the server is between two lives.
                }
                {
                    std::lock_guard<std::mutex> hold(lock);
                    ++attempts;
                }
                changed.notify_all();
            }
        });
    }
    auto nextCycle = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++cycle;
        }
        changed.notify_all();
    };
    auto attemptsDone = [&](int n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, 20s, [&] { return attempts == 2 * (n + 1); });
    };
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE("cycle " + std::to_string(n));
        // Every other cycle lets both clients be served before it stops; the others start and stop
        // while the clients try, whatever they are doing then.
        const bool serveFirst = n % 2 == 0;
        if (!serveFirst) nextCycle();
        const zelmar::resultC started = runBounded("vindar('socket', " + std::to_string(port) + ")");
        ASSERT_TRUE(started.ok) << started.errorText;
        if (serveFirst) {
            nextCycle();
            ASSERT_TRUE(attemptsDone(n));
        }
        const zelmar::resultC stopped = runBounded("vindar('stop')");
        ASSERT_TRUE(stopped.ok) << stopped.errorText;
        if (!serveFirst) {
            ASSERT_TRUE(attemptsDone(n));
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    changed.notify_all();
    for (auto& t : connectors) t.join();
    std::printf("200 cycles: %d calls served meanwhile\n", served.load());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
    EXPECT_GE(served, 200);
    nextStartServes();
}

TEST_F(StopUnderLoad, StopWhileAPipeClientConnectsAndVanishesOverAndOver) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(vindar.startPipeServer());
        std::atomic<bool> done{false};
        std::atomic<int> visits{0};
        std::thread vanisher([&] {
            while (!done) {
                try {
                    auto sim = tresso::connectPipe(tresso::vindarPipeName, 0ms);
                    ++visits;
                } catch (const std::string&) {
                    // Busy with the previous visit, or already stopped.
                }
            }
        });
        ASSERT_TRUE(vindar::test::waitUntil([&] { return visits >= 3; }));
        // Refused while a visit is counted, which is fair; never a hang, and it must come through.
        zelmar::resultC stopped = runBounded("vindar('stop')");
        for (int tries = 0; !stopped.ok && tries < 10000; ++tries) stopped = runBounded("vindar('stop')");
        EXPECT_TRUE(stopped.ok) << stopped.errorText;
        done = true;
        vanisher.join();
        if (!stopped.ok) break;
    }
    nextStartServes();
}

}  // namespace
