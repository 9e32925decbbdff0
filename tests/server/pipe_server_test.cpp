// pipe_server_test.cpp: the shared-memory server through the real module and host, with real pipe clients.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/pipe_connect.h"
#include "server/pipe_server.h"
#include "support/host_values.h"
#include "support/private_runtime_dir.h"
#include "support/process.h"
#include "support/vindar_host.h"
#include "support/zelmar_process.h"
#include "zelmar.h"

namespace {

using namespace std::chrono_literals;
using vindar::test::fieldText;
using vindar::test::vindarHostC;

const std::string pipeName = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67";
const std::string refusal = vindar::pipeServerC::refusalText;

std::string statusLine(int n) {
    return "Vindar shared memory server is running with " + std::to_string(n) + " connection" + (n == 1 ? "" : "s") +
           "\n";
}

// The std_logic inverter the calls below run: its in port y is the inverse of its out port a, and it
// asks to be called again 1000 time units later, in the time type the server hands it.
void defineInverter(zelmar::hostC& host, std::atomic<int>& timeClass) {
    host.defineFunction("invert", [&timeClass](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        timeClass = static_cast<int>(zxGetClassID(prhs[1]));
        char* a = zxArrayToString(zxGetField(prhs[0], 0, "a"));
        std::string y(a);
        zxFree(a);
        for (char& c : y) c = c == '1' ? '0' : c == '0' ? '1' : 'X';
        const char* fields[] = {"y"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, fields);
        zxSetField(plhs[0], 0, "y", zxCreateString(y.c_str()));
        if (nlhs < 2) return;
        if (zxGetClassID(prhs[1]) == zxINT64_CLASS) {
            plhs[1] = zxCreateNumericMatrix(1, 1, zxINT64_CLASS, zxREAL);
            *static_cast<std::int64_t*>(zxGetData(plhs[1])) = *static_cast<const std::int64_t*>(zxGetData(prhs[1])) + 1000;
        } else {
            plhs[1] = zxCreateDoubleScalar(zxGetScalar(prhs[1]) + 1000e-9);
        }
    });
}

// Two calls of the inverter through one simulator connection; what came back, reduced to its bytes.
std::vector<std::string> invertTwice(tresso::serverConnectionC& sim) {
    sim.registerStdLogic(1, "/top/a", {3});
    sim.registerStdLogic(2, "/top/y", {3});
    sim.registerFunction(7, "invert", -9, {1}, {2});
    std::vector<std::string> seen;
    for (const char* a : {"10Z", "011"}) {
        sim.portStdLogic(1, a);
        sim.call(7, 150);
        const tresso::callReplyC reply = sim.readReply(10s);
        std::string shown = std::to_string(static_cast<int>(reply.status)) + " next " + std::to_string(reply.nextTime);
        for (const tresso::portValueC& v : reply.values) shown += " port " + std::to_string(v.id) + " " + v.stdLogic();
        seen.push_back(shown);
    }
    return seen;
}

class PipeServer : public ::testing::Test {
protected:
    std::unique_ptr<tresso::serverConnectionC> connect(std::chrono::milliseconds wait = 10s) {
        return tresso::connectPipe(tresso::vindarPipeName, wait);
    }

    // A command that must end: a hang fails the test at once instead of at the ctest time-out.
    zelmar::resultC runBounded(const std::string& command) {
        auto done = std::async(std::launch::async, [&] { return vindar.run(command); });
        if (done.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not end";
            std::_Exit(1);
        }
        return done.get();
    }

    std::string loggedByStatus() {
        const std::string printed = vindar.run("vindar('status')").printed;
        const std::size_t at = printed.find("Server Error (Logged) = ");
        return at == std::string::npos ? std::string() : printed.substr(at);
    }

    vindar::test::privateRuntimeDirC pipes;
    vindarHostC vindar;
};

TEST_F(PipeServer, AFullCallGetsTheSameRepliesAsOverTCPInEitherTimeType) {
    std::atomic<int> timeClass{-1};
    defineInverter(vindar.host, timeClass);
    const std::vector<std::string> expected = {"0 next 1150 port 2 01X", "0 next 1150 port 2 100"};

    vindar.startSocketServer();
    EXPECT_EQ(invertTwice(*vindar.connect()), expected);
    EXPECT_EQ(timeClass.load(), zxDOUBLE_CLASS);

    for (const auto& [arguments, timeType] : {std::pair<std::string, int>{"", zxDOUBLE_CLASS},
                                              std::pair<std::string, int>{"'time', 'int64'", zxINT64_CLASS}}) {
        SCOPED_TRACE(arguments);
        ASSERT_TRUE(vindar.startPipeServer(arguments));
        auto sim = connect();
        EXPECT_EQ(invertTwice(*sim), expected);
        EXPECT_EQ(timeClass.load(), timeType);
        sim.reset();
        ASSERT_TRUE(vindar.waitConnections(0));
    }
}

TEST_F(PipeServer, StatusShowsSharedMemoryAndTheFullPipeName) {
    ASSERT_TRUE(vindar.startPipeServer());
    auto sim = connect();
    ASSERT_TRUE(vindar.waitConnections(1));
    const zelmar::resultC status = vindar.run("s = vindar('status');");
    EXPECT_EQ(status.printed, statusLine(1));
    vindar.host.runOnHost([] {
        const zxArray* s = zelmar::hostC::variable("s");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(fieldText(s, "comm"), "shared memory");
        EXPECT_EQ(zxGetScalar(zxGetField(s, 0, "connections")), 1);
        EXPECT_EQ(fieldText(s, "ipc_id"), pipeName);
    });
}

TEST_F(PipeServer, StopWithAClientConnectedFailsAndTheClientIsStillServed) {
    std::atomic<int> timeClass{-1};
    defineInverter(vindar.host, timeClass);
    ASSERT_TRUE(vindar.startPipeServer());
    auto sim = connect();
    ASSERT_TRUE(vindar.waitConnections(1));
    for (const char* stop : {"vindar('stop')", "vindar('KILL')", "vindar()"}) {
        SCOPED_TRACE(stop);
        const zelmar::resultC refused = runBounded(stop);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.errorId, "DuvUzarad");
        EXPECT_EQ(refused.errorText, refusal);
    }
    EXPECT_EQ(invertTwice(*sim), (std::vector<std::string>{"0 next 1150 port 2 01X", "0 next 1150 port 2 100"}));
    EXPECT_EQ(vindar.run("vindar('status')").printed, statusLine(1));

    sim.reset();
    ASSERT_TRUE(vindar.waitConnections(0));
    EXPECT_EQ(runBounded("vindar('stop')").printed, "Vindar server was shutdown\n");
}

TEST_F(PipeServer, OneClientAtATimeAndTheNextOnceItLeaves) {
    ASSERT_TRUE(vindar.startPipeServer());
    auto first = connect();
    ASSERT_TRUE(vindar.waitConnections(1));
    // The one instance is taken: a second simulator cannot even open the pipe.
    try {
        auto second = tresso::connectPipe(tresso::vindarPipeName, 0ms);
        ADD_FAILURE() << "a second client got in";
    } catch (const std::string& text) {
        EXPECT_EQ(text.rfind("Could not open pipe " + pipeName + ": ", 0), 0u) << text;
    }
    EXPECT_EQ(vindar.connections(), 1);

    first.reset();
    ASSERT_TRUE(vindar.waitConnections(0));
    auto next = connect();
    EXPECT_TRUE(vindar.waitConnections(1));
}

// A simulator that follows another at once finds the pipe busy for a moment, never missing or
// closing under it; the client library's default wait covers that moment, so it gets in.
TEST_F(PipeServer, ASimulatorThatFollowsAnotherAtOnceIsToldBusyAndGetsInByDefault) {
    ASSERT_TRUE(vindar.startPipeServer());
    std::map<std::string, int> oneTry, byDefault;
    for (int round = 0; round < 300; ++round) {
        connect().reset();
        try {
            tresso::connectPipe(tresso::vindarPipeName, 0ms).reset();
        } catch (const std::string& text) {
            ++oneTry[text];
        }
        try {
            tresso::connectPipe().reset();
        } catch (const std::string& text) {
            ++byDefault[text];
        }
    }
    std::erase_if(oneTry, [](const auto& seen) {
        return seen.first.rfind("Could not open pipe " + pipeName + ": Every instance of the pipe is busy", 0) == 0;
    });
    EXPECT_TRUE(oneTry.empty()) << ::testing::PrintToString(oneTry);
    EXPECT_TRUE(byDefault.empty()) << ::testing::PrintToString(byDefault);
}

// A runtime directory so long that the pipe's socket path does not fit a local socket address: the
// start fails, naming the path and the limit, and nothing claims to run; a simulator's text names the
// path it tried.
TEST_F(PipeServer, APipeThatCannotExistFailsTheStartNamingThePathAndTheLimit) {
    std::string runtime = pipes.path() + "/";
    while (runtime.size() < 81) runtime += "r";
    ASSERT_TRUE(std::filesystem::create_directory(runtime));
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string socketPath = runtime + "/vindar-pipes/e505f434-f023-42a6-b06d-defd08434c67.sock";
    const std::string tooLong = "The name is too long: its socket " + socketPath + " has " +
                                std::to_string(socketPath.size()) + " characters, and this system takes at most 107";
    vindar::test::processC host({std::string(VINDAR_BIN_DIR) + "/zelmar", "-e", "vindar()", "-e", "vindar('status')",
                                 "-e", "disp('asked')"},
                                ".", vindar::test::processC::errorsE::apart, {"XDG_RUNTIME_DIR=" + runtime});
    host.closeInput();
    EXPECT_EQ(host.finish(20s), 1);
    EXPECT_EQ(host.err().rfind("Error [DuvUzarad]: Could not create pipe " + pipeName + ": " + tooLong, 0), 0u)
        << host.err();
    EXPECT_EQ(host.out(), "Vindar is NOT running\nasked\n");

    vindar::test::processC sim({std::string(VINDAR_BIN_DIR) + "/tresso-cat", "--pipe"}, ".",
                               vindar::test::processC::errorsE::apart, {"XDG_RUNTIME_DIR=" + runtime});
    sim.closeInput();
    EXPECT_EQ(sim.finish(20s), 1);
    EXPECT_NE(sim.err().find("Could not open pipe " + pipeName + ": " + tooLong), std::string::npos) << sim.err();
}

TEST_F(PipeServer, ClientsThatLeaveOrFailLeaveNothingInTheLog) {
    ASSERT_TRUE(vindar.startPipeServer());
    for (bool misbehave : {false, true}) {
        SCOPED_TRACE(misbehave);
        auto sim = connect();
        if (misbehave) {
            const std::uint8_t unused[] = {1};
            sim->sendRaw(unused);
            EXPECT_TRUE(sim->readUntilClosed(10s).has_value());
        }
        sim.reset();
        ASSERT_TRUE(vindar.waitConnections(0));
        EXPECT_EQ(vindar.swallowedLog + loggedByStatus(), "");
    }
}

TEST_F(PipeServer, ShutdownWithoutAClientAndAFollowingStart) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(vindar.startPipeServer());
        EXPECT_EQ(runBounded("vindar('stop')").printed, "Vindar server was shutdown\n");
        EXPECT_EQ(vindar.run("vindar('status')").printed, "Vindar is NOT running\n");
    }
    ASSERT_TRUE(vindar.startPipeServer());
    auto sim = connect();
    EXPECT_TRUE(vindar.waitConnections(1));
}

TEST_F(PipeServer, ShutdownRacingAClientThatHasJustLeftNeverHangs) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(vindar.startPipeServer());
        auto sim = connect();
        // Sometimes the server has counted the client before it leaves, sometimes not yet.
        if (round % 2 == 0) {
            ASSERT_TRUE(vindar.waitConnections(1));
        }
        sim.reset();
        // Right behind the client: the serving thread is ending that connection, or between two
        // instances. A refusal is fair while the count has not dropped yet; a hang never is.
        zelmar::resultC stopped = runBounded("vindar('stop')");
        for (int tries = 0; !stopped.ok && tries < 1000; ++tries) {
            ASSERT_EQ(stopped.errorText, refusal);
            stopped = runBounded("vindar('stop')");
        }
        ASSERT_TRUE(stopped.ok) << stopped.errorText;
    }
}

TEST_F(PipeServer, AServerInAnotherProcessWaitsForThePipeAndTakesOverOnceTheFirstStops) {
    ASSERT_TRUE(vindar.startPipeServer());
    auto sim = connect();
    ASSERT_TRUE(vindar.waitConnections(1));

    vindar::test::zelmarProcessC other({"-e", "vindar()"});
    ASSERT_TRUE(other.readUntil(statusLine(0))) << other.out() << other.err();
    sim.reset();
    ASSERT_TRUE(vindar.waitConnections(0));
    EXPECT_EQ(runBounded("vindar('stop')").printed, "Vindar server was shutdown\n");

    // Only the other process's server is left; it takes the name within its retry pause.
    auto moved = connect();
    std::size_t from = other.out().size();
    bool served = false;
    for (int tries = 0; tries < 200 && !served; ++tries) {
        other.command("vindar('status')");
        ASSERT_TRUE(other.readUntil("connection", from)) << other.out() << other.err();
        served = other.out().find(statusLine(1), from) != std::string::npos;
        from = other.out().size();
    }
    EXPECT_TRUE(served) << other.out();

    // Zelmar ends with that simulator still connected: the at-exit function lets it go, and the
    // process ends the orderly way instead of hanging or crashing under a serving thread.
    EXPECT_EQ(other.finish(), 0) << other.err();
    EXPECT_TRUE(moved->readUntilClosed(10s).has_value());
}

}  // namespace
