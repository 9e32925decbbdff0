// zelmar_program_test.cpp: the zelmar program itself, started as a process: -e commands, scripts,
// standard input, exit, signals, and the example module called by name.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/server_connection.h"
#include "support/zelmar_process.h"

namespace {

// One run of bin/zelmar with pipes on its standard input, output and error; every wait is bounded.
using programC = vindar::test::zelmarProcessC;

TEST(ZelmarProgram, LoadsTheExampleModuleByNameAndRunsItsAtExitOnce) {
    programC p({"-e", "hello('Ada')", "-e", "x = hello;", "-e", "disp(x)"});
    EXPECT_EQ(p.finish(), 0) << p.err();
    EXPECT_EQ(p.out(),
              "Hello, Ada!\n"
              "ans = 'Hello, Ada!'\n"
              "Hello, world!\n"
              "Hello, world!\n"
              "hello: goodbye after 2 calls\n");
    EXPECT_EQ(p.err(), "");
}

TEST(ZelmarProgram, BadCommandLineGivesAClearErrorAndTheHostGoesOn) {
    programC p({"-e", "hello(", "-e", "nosuch", "-e", "hello('after')"});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(p.err(),
              "Error [zelmar:parse]: Cannot parse the command at column 7: expected a value.\n"
              "Error [zelmar:undefinedFunction]: Undefined function 'nosuch'.\n");
    EXPECT_EQ(p.out(),
              "Hello, after!\n"
              "ans = 'Hello, after!'\n"
              "hello: goodbye after 1 call\n");
}

// A failure anywhere in the session (a command, a script line, the script itself, a line read from
// standard input) makes the exit status 1, so that a shell or CI sees it; exit(N) has the last word.
TEST(ZelmarProgram, ExitStatusSaysWhetherAnythingFailed) {
    const auto dir = std::filesystem::temp_directory_path() / ("zelmar-status-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string failing = (dir / "failing.z").string(), passing = (dir / "passing.z").string();
    std::ofstream(failing) << "disp('one')\nnosuch\ndisp('never')\n";
    std::ofstream(passing) << "disp('one')\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
    } cases[] = {
        {"nothing fails", {"-e", "disp(1)", passing}, "disp(2)\n", 0},
        {"a command fails, the later ones pass", {"-e", "nosuch", "-e", "disp(1)"}, "disp(2)\n", 1},
        {"a script line fails", {failing}, "disp(2)\n", 1},
        {"the script does not exist", {(dir / "missing.z").string()}, "", 1},
        {"the script is a directory", {dir.string()}, "", 1},
        {"a line from standard input fails", {"-e", "disp(1)"}, "nosuch\ndisp(2)\n", 1},
        {"a failure, then a plain exit", {"-e", "nosuch"}, "exit\n", 1},
        {"a failure, then exit(0)", {"-e", "nosuch"}, "exit(0)\n", 0},
        {"exit in command form", {}, "exit 4\n", 4},
        {"exit(255)", {}, "exit(255)\n", 255},
        {"a signal number as exit status", {"-e", "exit(130)"}, "", 130},
    };
    for (const auto& c : cases) {
        programC p(c.args);
        p.write(c.input);
        EXPECT_EQ(p.finish(), c.status) << c.what << "\nout: " << p.out() << "\nerr: " << p.err();
        EXPECT_EQ(p.out().find("Error"), std::string::npos) << c.what << ": errors belong on standard error";
        EXPECT_EQ(p.out().find("never"), std::string::npos) << c.what;
    }
    std::filesystem::remove_all(dir);
}

// A status the process cannot hand on as given (exit(256) would read as success) is refused, and
// the session goes on to fail for it.
TEST(ZelmarProgram, ExitRefusesAStatusOutsideZeroTo255) {
    for (const char* command : {"exit(256)", "exit(-1)", "exit(2.5)", "exit(NaN)", "exit(Inf)", "exit('abc')",
                                "exit abc", "exit([1 2])", "exit([])", "exit(1e300)"}) {
        programC p({"-e", command, "-e", "disp('went on')"});
        EXPECT_EQ(p.finish(), 1) << command;
        EXPECT_EQ(p.err(), "Error [zelmar:badArgument]: The exit status must be a whole number from 0 to 255.\n")
            << command;
        EXPECT_EQ(p.out(), "went on\n") << command;
    }
}

TEST(ZelmarProgram, RunsCommandsThenTheScriptThenStandardInputUntilExit) {
    auto script = std::filesystem::temp_directory_path() / ("zelmar-script-" + std::to_string(getpid()) + ".z");
    std::ofstream(script) << "disp('script 1')\n"
                             "error('script:stop', 'stops the script')\n"
                             "disp('never')\n";
    programC p({"-e", "disp('command')", script.string()});
    p.write("disp('input 1')\n   \nexit(3)\ndisp('after exit')\n");
    EXPECT_EQ(p.finish(), 3);
    std::filesystem::remove(script);
    EXPECT_EQ(p.out(),
              "command\n"
              "script 1\n"
              "input 1\n");
    EXPECT_EQ(p.err(), "Error [script:stop]: stops the script\n");
}

TEST(ZelmarProgram, LastInputLineWithoutLineEndStillRuns) {
    programC p({});
    p.write("tally(1);\ntally(2)");
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(p.out(), "ans = 3\ntally: total 3\n");
}

TEST(ZelmarProgram, TermAndIntEndAPauseTheOrderlyWay) {
    for (int sig : {SIGTERM, SIGINT}) {
        // One line, so that the signal lands either inside the pause or just before it starts;
        // both must end the pause.
        programC p({"-e", "hello('waiting'), pause(Inf)", "-e", "disp('not reached')"});
        ASSERT_TRUE(p.readUntil("ans = 'Hello, waiting!'\n")) << p.out() << p.err();
        p.signal(sig);
        EXPECT_EQ(p.finish(), 128 + sig);
        EXPECT_EQ(p.out(),
                  "Hello, waiting!\n"
                  "ans = 'Hello, waiting!'\n"
                  "hello: goodbye after 1 call\n");
        // The user asked for the end: the pause that it ended is no error to show.
        EXPECT_EQ(p.err(), "");
    }
}

// A call's function that sits in busy or pause traps the failure that ends its wait (the server's
// call does); the signal must still end the program, the first time, in the orderly way.
TEST(ZelmarProgram, ASignalEndsTheProgramWhileACallsFunctionWaits) {
    const struct {
        const char* wait;
        int sig;
    } cases[] = {{"busy", SIGTERM}, {"pause", SIGINT}, {"pause", SIGTERM}};
    for (const auto& c : cases) {
        programC p({"--path", VINDAR_TEST_BIN_DIR, "-e", std::string("stall('") + c.wait + "');", "-e",
                    "vindar('socket', '0@127.0.0.1')", "-e", "pause(Inf)"});
        ASSERT_TRUE(p.readUntil("running on port ")) << p.out() << p.err();
        const auto at = p.out().find("running on port ");
        ASSERT_TRUE(p.readUntil(" ", at + 16)) << p.out();
        const auto port = static_cast<std::uint16_t>(std::stoi(p.out().substr(at + 16)));
        auto client = tresso::serverConnectionC::connect("127.0.0.1", port);
        client->registerFunction(1, "stall", -9, {}, {});
        client->call(1, 0);
        client->flush();
        ASSERT_TRUE(p.readUntil(std::string("stall: in ") + c.wait + "\n")) << c.wait << p.out() << p.err();
        p.signal(c.sig);
        EXPECT_EQ(p.finish(std::chrono::seconds(10)), 128 + c.sig) << c.wait << "\n" << p.out() << p.err();
        EXPECT_EQ(p.err(), "") << c.wait;
        EXPECT_EQ(p.out().find("stall: at exit\n"), p.out().rfind("stall: at exit\n")) << p.out();
        EXPECT_NE(p.out().find("stall: at exit\n"), std::string::npos) << p.out();
    }
}

// Simulators that call back to back keep Zelmar's thread in one run of calls until the run's budget
// is spent, far longer than anyone waits for a signal to work. The first signal must end the
// program within a call or two, whether it waits at the prompt or in a pause, the orderly way; a
// call that the end cuts short tells its simulator so. Four simulators, so that the run does not end
// early only because both happen to pause at once.
TEST(ZelmarProgram, ASignalEndsTheProgramWhileSimulatorsCallBackToBack) {
    const struct {
        const char* where;
        int sig;
    } cases[] = {{"pause(Inf)", SIGTERM}, {"pause(Inf)", SIGINT}, {"", SIGTERM}, {"", SIGINT}};
    for (const auto& c : cases) {
        const std::string where = *c.where ? c.where : "the prompt";
        std::vector<std::string> args{"--path", VINDAR_TEST_BIN_DIR, "-e", "stall('none');", "-e",
                                      "vindar('socket', '0@127.0.0.1')"};
        if (*c.where) args.insert(args.end(), {"-e", c.where});
        programC p(args);
        ASSERT_TRUE(p.readUntil("running on port ")) << p.out() << p.err();
        const auto at = p.out().find("running on port ");
        ASSERT_TRUE(p.readUntil(" ", at + 16)) << p.out();
        const auto port = static_cast<std::uint16_t>(std::stoi(p.out().substr(at + 16)));

        // Each simulator calls until its connection ends, each call as soon as the last one's reply
        // is in. Each says when it is well under way, and keeps what its failed calls said.
        struct simulatorC {
            std::unique_ptr<tresso::serverConnectionC> client;
            std::promise<void> underWay;
            std::vector<std::string> failures;
            std::thread thread;
        } simulators[4];
        for (auto& s : simulators) {
            s.client = tresso::serverConnectionC::connect("127.0.0.1", port);
            s.client->registerFunction(1, "stall", -9, {}, {});
            s.thread = std::thread([&s] {
                try {
                    for (std::int64_t t = 1;; t++) {
                        s.client->call(1, t);
                        const auto reply = s.client->readReply(std::chrono::seconds(60));
                        if (reply.status == tresso::replyStatus::error || reply.status == tresso::replyStatus::sameError)
                            s.failures.push_back(reply.errorText);
                        if (t == 200) s.underWay.set_value();
                    }
                } catch (const std::string&) {
                    // The connection ended with the host.
                }
            });
        }
        for (auto& s : simulators)
            EXPECT_EQ(s.underWay.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready) << where;
        p.signal(c.sig);
        // Far below the run's budget of 50 s.
        EXPECT_TRUE(p.readUntil("stall: at exit\n", std::chrono::seconds(10))) << where << "\n" << p.out();
        EXPECT_EQ(p.finish(std::chrono::seconds(10)), 128 + c.sig) << where << "\n" << p.out() << p.err();
        for (auto& s : simulators) s.thread.join();
        EXPECT_EQ(p.err(), "") << where;
        EXPECT_EQ(p.out().find("stall: at exit\n"), p.out().rfind("stall: at exit\n")) << p.out();
        for (auto& s : simulators)
            for (const auto& text : s.failures) EXPECT_EQ(text, "Operation terminated by user.") << where;
    }
}

TEST(ZelmarProgram, SignalWhileWaitingForInputEndsTheOrderlyWay) {
    programC p({"-e", "tally(5)"});
    ASSERT_TRUE(p.readUntil("ans = 5\n"));
    p.signal(SIGTERM);  // standard input stays open until the program has ended on its own
    EXPECT_TRUE(p.readUntil("tally: total 5\n")) << p.out();
    EXPECT_EQ(p.finish(), 128 + SIGTERM);
    EXPECT_EQ(p.out(), "ans = 5\ntally: total 5\n");
}

TEST(ZelmarProgram, BadProgramArgumentsAreRefused) {
    struct caseC {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "zelmar: unknown option '--bogus'\n"},
        {{"-e"}, "zelmar: -e needs an argument\n"},
        {{"a.z", "b.z"}, "zelmar: only one script may be given ('a.z' and 'b.z')\n"},
    };
    for (auto& c : cases) {
        programC p(c.args);
        EXPECT_EQ(p.finish(), 2);
        EXPECT_EQ(p.err().rfind(c.message, 0), 0u) << p.err();
        EXPECT_NE(p.err().find("usage: zelmar [--path DIR]... [-e COMMAND]... [SCRIPT]"), std::string::npos);
    }
    programC missing({"/nonexistent/script.z"});
    EXPECT_EQ(missing.finish(), 1);
    EXPECT_EQ(missing.out(), "");
    EXPECT_EQ(missing.err(), "Error: Cannot open the script '/nonexistent/script.z': No such file or directory\n");
}

TEST(ZelmarProgram, PathOptionFindsModules) {
    auto dir = std::filesystem::temp_directory_path() / ("zelmar-path-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::string(VINDAR_BIN_DIR) + "/hello.zex", dir / "greet.zex");
    programC p({"--path", dir.string(), "-e", "greet('path');"});
    EXPECT_EQ(p.finish(), 0);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(p.out(), "Hello, path!\nhello: goodbye after 1 call\n");
}

}  // namespace
