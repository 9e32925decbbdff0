// How the Verilator binding ends a simulation it cannot go on with: a Zelmar error, a server that
// stops mid-run, a server that is not there, a bad option or argument, calls that never settle. Each
// gives the same message and exit code as under Icarus, and none may hang (every run has a hard time
// limit).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

#include "support/private_runtime_dir.h"
#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "support/zelmar_process.h"
#include "support/verilated_program.h"
#include "support/port_fields.h"

namespace vindar::test {
namespace {

// Each test runs a verilated program as a child process and checks its exit code and its output.
// The code tells the cause: 1 when the function fails or its calls do not settle, 2 when the
// server cannot be reached or goes away, 3 for bad options or arguments. The fixture registers one
// function, model, inside the test process, and a test sets failAt or stopAt before it starts the
// run. The last two tests need no such function and stand outside the fixture.
const std::string program = "failures_verilator";

class VerilatorFailures : public ::testing::Test {
protected:
    // The function is defined before the server starts, so no simulation can connect and find it
    // missing. A skipped test has no server, which is why TearDown looks at IsSkipped first.
    void SetUp() override {
        if (!haveVerilated(program))
            GTEST_SKIP() << "Verilator or the verilated test design is not there";
        host.host.defineFunction("model", [this](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
            const int call = ++calls;
            // A threshold, not a single call: if the simulation wrongly went on after the error,
            // later calls would fail too and raise the count.
            if (failAt != 0 && call >= failAt)
                zexErrMsgIdAndTxt("model:range", "sample %d is out of range", call);
            // Equality makes the stop request happen once, from inside a call that the simulation
            // is still waiting for.
            if (stopAt != 0 && call == stopAt)
                zexEvalString("vindar('stop')");
            // Unsettled runs: a new q at every call, which a -sensitivity q binding is called on again.
            const char* names[] = {"q"};
            plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
            // The low eight bits of the call number, highest bit first: call 3 gives 00000011, and
            // call 256 wraps to 00000000. Two calls in a row therefore never give the same q.
            std::string bits;
            for (int b = 7; b >= 0; --b)
                bits += char('0' + ((call >> b) & 1));
            zxSetField(plhs[0], 0, "q", zxCreateString(bits.c_str()));
            // The second output exists only when the caller asks for it; an empty matrix there
            // requests no further timed call.
            if (nlhs > 1)
                plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
        });
        port = host.startSocketServer();
    }
    // However the run ended, the server must be left without its connection.
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(waitUntil([&] { return host.connections() <= 0; }));  // -1: the server is gone
        }
    }
    std::string socket() const { return "-socket 127.0.0.1:" + std::to_string(port); }
    std::unique_ptr<processC> run(const std::string& options) {
        return startVerilated(program, {"--zelmarcp", "failures_tb.u", "model", options});
    }

    vindarHostC host;
    std::uint16_t port = 0;
    std::atomic<int> calls{0};
    // For both settings 0 means never, since calls are counted from 1. They are plain ints read
    // inside the function, so set them before run().
    int failAt = 0;
    int stopAt = 0;
};

TEST_F(VerilatorFailures, ZelmarErrorEndsTheRunWithItsText) {
    failAt = 3;
    auto sim = run(socket() + " -rising clk");
    EXPECT_EQ(sim->finish(), 1) << sim->out();
    // The third rising edge is at 25 ns.
    EXPECT_NE(sim->out().find("tresso: Zelmar function model failed at 25 ns: sample 3 is out of range\n"),
              std::string::npos)
        << sim->out();
    EXPECT_EQ(sim->out().find("still running"), std::string::npos) << sim->out();
    // Exactly three: the failing call is counted before it raises its error, and a fourth would
    // show here.
    EXPECT_EQ(calls, 3);
}

TEST_F(VerilatorFailures, ServerStoppingMidRunEndsTheSimulation) {
    stopAt = 20;
    auto sim = run(socket() + " -rising clk");
    EXPECT_EQ(sim->finish(std::chrono::seconds(30)), 2) << sim->out();
    // The expected text stops before the time, so the test does not depend on the moment at which
    // the loss is noticed.
    EXPECT_NE(sim->out().find("tresso: lost the connection to Vindar (127.0.0.1:" + std::to_string(port) +
                              ") while calling model at "),
              std::string::npos)
        << sim->out();
    EXPECT_EQ(sim->out().find("still running"), std::string::npos) << sim->out();
}

TEST_F(VerilatorFailures, NoServerListeningIsAClearFailure) {
    std::uint16_t nobody = 0;
    {
        // The inner block destroys the listener before the simulation starts; only the port number
        // outlives it.
        listenerC closed;  // a port that was free a moment ago and is closed again
        nobody = closed.port();
    }
    auto sim = run("-socket 127.0.0.1:" + std::to_string(nobody) + " -rising clk");
    EXPECT_EQ(sim->finish(), 2) << sim->out();
    EXPECT_NE(sim->out().find("tresso: could not connect to Vindar over 127.0.0.1:" + std::to_string(nobody) + ": "),
              std::string::npos)
        << sim->out();
    // The fixture's own server is up all the while on another port, so a zero count also shows
    // that the run did not reach it.
    EXPECT_EQ(calls, 0);
}

TEST_F(VerilatorFailures, CallsThatNeverSettleEndTheRun) {
    // Each call drives q anew, and a change of q asks for the next call, all at 0 ns.
    auto sim = run(socket() + " -start 0 -sensitivity q");
    EXPECT_EQ(sim->finish(), 1) << sim->out();
    EXPECT_NE(sim->out().find("tresso: the calls at 0 ps do not settle: 1000 rounds of calls in one time step"),
              std::string::npos)
        << sim->out();
    EXPECT_EQ(sim->out().find("still running"), std::string::npos) << sim->out();
}

TEST_F(VerilatorFailures, BadOptionsAndArgumentsEndTheRunBeforeAnyCall) {
    // Holds the whole argument list rather than just the options, because the last rows change the
    // binding flag, drop an argument or add one.
    struct caseC {
        std::vector<std::string> args;  // {socket} stands for this test's server
        std::string message;
    };
    const auto cp = [](const std::string& instance, const std::string& options) {
        return std::vector<std::string>{"--zelmarcp", instance, "model", options};
    };
    // Rows with the placeholder name a server that is really listening, so a failed connection,
    // which would exit with 2, cannot hide the error being tested.
    const caseC cases[] = {
        {cp("failures_tb.u", "-bogus"), "bad option: unknown option '-bogus'"},
        {cp("failures_tb.u", "-socket 0 -rising clk"), "bad option: -socket 0: the port must be 1 to 65535"},
        {cp("failures_tb.u", "-socket 9 -pipe"), "bad option: give only one of -socket and -pipe"},
        {cp("failures_tb.u", "{socket} -rising"), "bad option: -rising needs a value"},
        {cp("failures_tb.u", "{socket} -start 1fs"), "bad option: -start 1fs is finer than the simulation precision"},
        {cp("failures_tb.u", "{socket} -rising nosuch"), "bad option: no signal nosuch in failures_tb.u nor by that full name"},
        {cp("failures_tb.u", "{socket} -rising failures_tb.u"), "failures_tb.u is an instance, not a signal"},
        {cp("failures_tb.u", "{socket} -sensitivity failures_tb.m"), "failures_tb.m is an unpacked array, not a signal"},
        {cp("failures_tb.n", "{socket} -start 0"),
         "port name of failures_tb.n is a string, or of another type that the binding cannot carry"},
        {cp("failures_tb.u", "{socket}"), "bad option: give at least one of -rising, -falling, -sensitivity and -start"},
        {cp("failures_tb.u", "{socket} -rising clk -integer q"), "port q is named by -integer but has 8 bits"},
        {cp("failures_tb.u", "{socket} -rising clk -time nosuch"), "-time nosuch: the instance has no such port"},
        {cp("failures_tb.nosuch", "{socket} -rising clk"), "the model has no instance failures_tb.nosuch"},
        {cp("failures_tb.clk", "{socket} -rising clk"), "the model has no instance failures_tb.clk"},
        {{"--zelmartb", "failures_tb.u", "", "{socket} -rising clk"}, "failures_tb.u: the function name is empty"},
        {{"--zelmarcp", "failures_tb.u", "model"}, "--zelmarcp needs an instance, a function name and an options text"},
        {{"--zelmarcp", "failures_tb.u", "model", "{socket} -rising clk", "--vindar"}, "unknown argument '--vindar'"},
    };
    for (const caseC& c : cases) {
        std::vector<std::string> args = c.args;
        std::string shown;
        for (std::string& a : args) {
            if (const auto at = a.find("{socket}"); at != std::string::npos)
                a.replace(at, 8, socket());
            // Printed with every expectation, as the loop carries on after a failed row and the
            // message must tell which one it was.
            shown += "'" + a + "' ";
        }
        auto sim = startVerilated(program, args);
        EXPECT_EQ(sim->finish(), 3) << shown << "\n" << sim->out();
        EXPECT_NE(sim->out().find("tresso: "), std::string::npos) << shown << "\n" << sim->out();
        EXPECT_NE(sim->out().find(c.message), std::string::npos) << shown << "\n" << sim->out();
        EXPECT_EQ(sim->out().find("still running"), std::string::npos) << shown << "\n" << sim->out();
    }
    // The count runs on over all rows, so one check after the loop covers them together.
    EXPECT_EQ(calls, 0);
}

TEST(VerilatorProgram, HelpAndVersionAnswerOnTheirOwn) {
    if (!haveVerilated(program))
        GTEST_SKIP() << "Verilator or the verilated test design is not there";
    auto help = startVerilated(program, {"--help"});
    EXPECT_EQ(help->finish(), 0) << help->out();
    // Searching backwards from position 0 can match only at the very start, so the usage text must
    // be the first thing printed.
    EXPECT_EQ(help->out().rfind("usage: " + verilatedBinDir + "/" + program + " [--zelmartb", 0), 0u) << help->out();
    auto version = startVerilated(program, {"--version"});
    EXPECT_EQ(version->finish(), 0) << version->out();
    EXPECT_NE(version->out().find(std::string("(Vindar) ") + VINDAR_VERSION + "\nVerilated by Verilator "),
              std::string::npos)
        << version->out();
}

// The host is a process of its own here because it gets killed; a host inside the test process
// would take the test down with it.
TEST(VerilatorFailuresOverThePipe, HostDyingMidRunEndsTheSimulation) {
    if (!haveVerilated("fir_tb_verilator"))
        GTEST_SKIP() << "Verilator or the verilated FIR test bench is not there";
    // Declared first, so it is in place before either process starts and is destroyed after both.
    privateRuntimeDirC pipes;
    processC host({verilatedBinDir + "/zelmar", "-e", "vindar()"});
    ASSERT_TRUE(host.readUntil("is running")) << host.out();
    // The huge sample count keeps the simulation busy until the kill; a short run could finish
    // normally first.
    auto sim = startVerilated("fir_tb_verilator",
                              {"--zelmarcp", "fir_tb.model", "fir", "-pipe -rising clk", "+samples=100000000"});
    // Killing the host before the simulation has connected would test a failed connection instead
    // of a lost one.
    ASSERT_TRUE(awaitOneConnection(host)) << host.out() << sim->out();
    // The host goes away at once, as when it crashes or is killed: the pipe closes under the call.
    host.signal(SIGKILL);
    EXPECT_EQ(sim->finish(std::chrono::seconds(30)), 2) << sim->out();
    EXPECT_NE(sim->out().find("tresso: lost the connection to Vindar (the pipe) while calling fir at "),
              std::string::npos)
        << sim->out();
}

}  // namespace
}  // namespace vindar::test
