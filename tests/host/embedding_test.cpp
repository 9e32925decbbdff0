// embedding_test.cpp: the embedding API: a host on its own thread driven from test threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/embedding.h"
#include "zelmar.h"

namespace {

// Drives a host from test threads and checks the result that each run or runOnHost call hands
// back: ok, printed text, warnings and error text. Commands given as text and C++ bodies given to
// runOnHost act on the same host, so a variable that one leaves behind is there for the next.
// Functions come from the test's thread or from a second one, which is joined before a command
// relies on them.
TEST(Embedding, OneHostAtATimeAndANewOneAfterStop) {
    {
        zelmar::hostC first;
        // The refused constructor must leave the first host working, which the next line checks.
        EXPECT_THROW(zelmar::hostC second, std::logic_error);
        EXPECT_TRUE(first.run("x = 1;").ok);
    }
    zelmar::hostC next;
    // A new host starts with an empty workspace and a fresh trap flag.
    EXPECT_EQ(next.run("x").errorText, "Undefined function 'x'.");
    // With the trap flag clear, the failed call unwinds out of the body, which is how its text
    // gets into r.
    auto r = next.runOnHost([] { zexCallZelmar(0, nullptr, 0, nullptr, "nosuch"); });
    EXPECT_EQ(r.errorText, "Undefined function 'nosuch'.");
}

TEST(Embedding, FunctionsCanBeDefinedFromAnyThreadWhileRunningAndRunCommandsOnTheHostThread) {
    zelmar::hostC host;
    std::thread definer([&] {
        // The function outlives the definer thread, so it may capture the host but no local of
        // that thread.
        host.defineFunction("outer", [&](int, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
            // run from the host thread runs at once, with a console of its own.
            auto inner = host.run("disp('inner')");
            EXPECT_TRUE(inner.ok);
            EXPECT_EQ(inner.printed, "inner\n");
            plhs[0] = zxCreateDoubleScalar(nrhs ? zxGetScalar(prhs[0]) * 2 : 0);
        });
    });
    definer.join();
    auto r = host.run("y = outer(21)");
    EXPECT_TRUE(r.ok) << r.errorText;
    EXPECT_EQ(r.printed, "y = 42\n");
}

// The host remembers the function it found last; whatever is defined after, from any thread, is what
// the next call finds.
TEST(Embedding, ACallFindsTheFunctionAsLastDefined) {
    zelmar::hostC host;
    auto defineOnAnotherThread = [&](const char* name, double answer) {
        std::thread definer([&] {
            // The answer is captured by value because the function is called after this helper has
            // returned.
            host.defineFunction(name, [answer](int, zxArray* plhs[], int, const zxArray*[]) {
                plhs[0] = zxCreateDoubleScalar(answer);
            });
        });
        definer.join();
    };
    // The steps build on each other. Redefining f as 2 must replace the remembered f, defining g
    // must leave f at 2, and the last step redefines f just after g was the function found last.
    struct stepC {
        const char* defines;  // NULL: nothing defined before the command
        double answer;
        const char* command;
        const char* printed;
    } steps[] = {
        {"f", 1, "y = f()", "y = 1\n"},
        {nullptr, 0, "y = f()", "y = 1\n"},
        {"f", 2, "y = f()", "y = 2\n"},
        {"g", 3, "y = f()", "y = 2\n"},
        {nullptr, 0, "y = g()", "y = 3\n"},
        {"f", 4, "y = f()", "y = 4\n"},
    };
    for (const stepC& step : steps) {
        if (step.defines) defineOnAnotherThread(step.defines, step.answer);
        auto r = host.run(step.command);
        EXPECT_TRUE(r.ok) << step.command << ": " << r.errorText;
        EXPECT_EQ(r.printed, step.printed) << step.command;
    }
}

TEST(Embedding, FeatureCallsEvalStringsAndExitAreRecorded) {
    zelmar::hostC host;
    auto r = host.runOnHost([] {
        EXPECT_EQ(zexEvalString("feature('ThreadServiceRequest', 2)"), 0);
        EXPECT_EQ(zexEvalString("x = 4;"), 0);
    });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(host.featureCalls(), std::vector<std::string>{"feature('ThreadServiceRequest', 2)"});
    EXPECT_EQ(host.evalStrings(), (std::vector<std::string>{"feature('ThreadServiceRequest', 2)", "x = 4;"}));
    EXPECT_EQ(host.run("x").printed, "x = 4\n");  // one workspace for commands and zexEvalString
    EXPECT_FALSE(host.exitRequested());
    auto e = host.run("exit 7; disp('not after exit')");
    EXPECT_TRUE(e.ok);
    // The exit drops the rest of its line, yet the command counts as ok.
    EXPECT_EQ(e.printed, "");
    EXPECT_TRUE(host.exitRequested());
    EXPECT_EQ(host.exitStatus(), 7);
}

TEST(Embedding, StopEndsABusyOrPauseThatWouldLastForever) {
    for (const char* wait : {"busy(Inf)", "pause(Inf)"}) {
        zelmar::hostC host;
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        host.defineFunction("entered", [&](int, zxArray*[], int, const zxArray*[]) {
            std::lock_guard<std::mutex> hold(lock);
            entered = true;
            changed.notify_all();
        });
        zelmar::resultC waited;
        std::thread command([&] { waited = host.run(std::string("entered; ") + wait); });
        {
            std::unique_lock<std::mutex> hold(lock);
            // The predicate also covers a notification sent before this wait begins. Once entered
            // is true the command is known to be running, so stop() cannot come before it.
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return entered; }));
        }
        // The stop may land inside the wait or just before it starts; the same error is expected
        // either way.
        host.stop();
        // The command thread writes waited, so it may be read only after this join.
        command.join();
        EXPECT_FALSE(waited.ok);
        EXPECT_EQ(waited.errorText, "Operation terminated by user.") << wait;
        EXPECT_EQ(host.run("disp(1)").errorText, "The host is not running.");
    }
}

// A module that keeps the host thread busy with call after call (a server serving simulators that
// never pause) must hand it back when the host is asked to stop: from then on a function called by
// name fails at once as interrupted, while the built-ins still answer and the at-exit functions,
// the orderly end, call as before.
TEST(Embedding, AStopInterruptsEveryCallByNameButTheBuiltInsAndTheAtExitOnes) {
    zelmar::hostC host;
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    host.defineFunction("work", [&](int, zxArray*[], int, const zxArray*[]) {
        std::lock_guard<std::mutex> hold(lock);
        ++calls;
        changed.notify_all();
    });
    static int atExitAnswer = -1;
    atExitAnswer = -1;
    std::string text, id;
    bool lasterrAnswered = false;
    std::thread command([&] {
        host.runOnHost([&] {
            zexAtExit([] { atExitAnswer = zexCallZelmar(0, nullptr, 0, nullptr, "work"); });
            zexSetTrapFlag(1);
            // Bounded, so that a host that never interrupts fails the test instead of holding it.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (zexCallZelmar(0, nullptr, 0, nullptr, "work") == 0 && std::chrono::steady_clock::now() < giveUp) {
            }
            zxArray* last[2] = {nullptr, nullptr};
            lasterrAnswered = zexCallZelmar(2, last, 0, nullptr, "lasterr") == 0;
            if (lasterrAnswered) {
                char* t = zxArrayToString(last[0]);
                char* i = zxArrayToString(last[1]);
                text = t;
                id = i;
                zxFree(t);
                zxFree(i);
            }
        });
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return calls > 0; }));
    }
    host.requestStop();
    command.join();
    host.stop();
    EXPECT_TRUE(lasterrAnswered);
    EXPECT_EQ(id, "zelmar:interrupted");
    EXPECT_EQ(text, "Operation terminated by user.");
    EXPECT_EQ(atExitAnswer, 0);
}

TEST(Embedding, RunOnHostBodyIsAnEntry) {
    zelmar::hostC host;
    std::size_t before = host.liveArrays();
    std::thread::id where;
    auto r = host.runOnHost([&] {
        where = std::this_thread::get_id();
        // Nothing frees this array; the last check shows that it is gone once the body has ended.
        zxCreateDoubleScalar(1);
        zexPrintf("printed %d\n", 5);
        zexWarnMsgTxt("warned");
    });
    EXPECT_TRUE(r.ok);
    EXPECT_NE(where, std::this_thread::get_id());
    EXPECT_EQ(r.printed, "printed 5\n");
    EXPECT_EQ(r.warnings, "Warning: warned\n");
    EXPECT_EQ(host.liveArrays(), before);
}

}  // namespace
