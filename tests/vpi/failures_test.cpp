// How tresso.vpi ends a simulation it cannot go on with: a Zelmar error, a server that stops mid-run,
// a server that is not there, a bad option. Each gives a clear message and its own exit code, and
// none may hang (every run has a hard time limit).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

#include "support/private_runtime_dir.h"
#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "support/zelmar_process.h"
#include "support/port_fields.h"
#include "support/verilog_design.h"

namespace vindar::test {
namespace {

const char* design = R"(
`timescale 1ns/1ps
module unit(input clk, output reg [7:0] q);
endmodule
module tb;
  reg [8*300-1:0] options;
  reg clk = 0;
  real level = 0.0;
  wire [7:0] q;
  unit u(.clk(clk), .q(q));
  always #5 clk = ~clk;
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmarcp(u, "model", options);
    #1000000 $display("still running at %0t", $realtime);
    $finish;
  end
endmodule
)";

class Failures : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveIcarus())
            GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
        host.host.defineFunction("model", [this](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
            const int call = ++calls;
            if (failAt != 0 && call >= failAt)
                zexErrMsgIdAndTxt("model:range", "sample %d is out of range", call);
            if (stopAt != 0 && call == stopAt)
                zexEvalString("vindar('stop')");
            // A host that hangs in a call, until the test lets it go (or a bound passes).
            if (holdAt != 0 && call == holdAt)
                waitUntil([&] { return released.load(); }, std::chrono::seconds(30));
            // With countOnQ a new q at every call, which a -sensitivity q binding is called on again.
            plhs[0] = countOnQ ? bitsField("q", unsigned(call), 8) : zxCreateDoubleMatrix(0, 0, zxREAL);
            if (nlhs > 1)
                plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
        });
        port = host.startSocketServer();
        sim = std::make_unique<verilogDesignC>(design);
        ASSERT_TRUE(sim->compiled()) << sim->compileOutput();
    }
    // However the run ended, the server must be left without its connection.
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(waitUntil([&] { return host.connections() <= 0; }));  // -1: the server is gone
        }
    }
    std::string socket() const { return "-socket 127.0.0.1:" + std::to_string(port); }

    vindarHostC host;
    std::uint16_t port = 0;
    std::unique_ptr<verilogDesignC> sim;
    std::atomic<int> calls{0};
    int failAt = 0;
    int stopAt = 0;
    int holdAt = 0;
    bool countOnQ = false;
    std::atomic<bool> released{false};
};

TEST_F(Failures, ZelmarErrorEndsTheRunWithItsText) {
    failAt = 3;
    auto run = sim->start({"+options=" + socket() + " -rising clk"});
    EXPECT_EQ(run->finish(), 1) << run->out();
    // The third rising edge is at 25 ns.
    EXPECT_NE(run->out().find("tresso: Zelmar function model failed at 25 ns: sample 3 is out of range\n"),
              std::string::npos)
        << run->out();
    EXPECT_EQ(run->out().find("still running"), std::string::npos) << run->out();
    EXPECT_EQ(calls, 3);
}

TEST_F(Failures, CallsThatNeverSettleEndTheRun) {
    // Each call drives q anew, and a change of q asks for the next call, all in the step at 5 ns.
    countOnQ = true;
    auto run = sim->start({"+options=" + socket() + " -start 5ns -sensitivity q"});
    EXPECT_EQ(run->finish(), 1) << run->out();
    EXPECT_NE(run->out().find("tresso: the calls at 5 ns do not settle: 1000 rounds of calls in one time step, "
                              "each changing a signal that asks for another\n"),
              std::string::npos)
        << run->out();
    EXPECT_EQ(run->out().find("still running"), std::string::npos) << run->out();
    EXPECT_EQ(calls, 1000);
}

TEST_F(Failures, ServerStoppingMidRunEndsTheSimulation) {
    // The model stops the server inside its twentieth call, as a user's script may. A stop typed at the
    // command line instead would wait until the host thread manager's run of back-to-back calls ends,
    // which may be after the whole simulation.
    stopAt = 20;
    auto run = sim->start({"+options=" + socket() + " -rising clk"});
    EXPECT_EQ(run->finish(std::chrono::seconds(30)), 2) << run->out();
    EXPECT_NE(run->out().find("tresso: lost the connection to Vindar (127.0.0.1:" + std::to_string(port) +
                              ") while calling model at "),
              std::string::npos)
        << run->out();
    // The connection's end has its reason on the host's side, and the message says where.
    EXPECT_NE(run->out().find("(the host tells why: vindar('status') there, or its trace with VINDAR_TRACE set)"),
              std::string::npos)
        << run->out();
    EXPECT_EQ(run->out().find("still running"), std::string::npos) << run->out();
}

TEST_F(Failures, ACallWithoutAReplyInItsTimeEndsTheSimulation) {
    holdAt = 4;
    auto run = sim->start({"+options=" + socket() + " -rising clk -timeout 0.5"});
    const std::optional<int> status = run->finish(std::chrono::seconds(20));
    released = true;
    EXPECT_EQ(status, 2) << run->out();
    // The fourth rising edge is at 35 ns.
    EXPECT_NE(run->out().find("tresso: no reply from Vindar (127.0.0.1:" + std::to_string(port) +
                              ") within 0.5 s while calling model at 35 ns: the host is busy or hung"),
              std::string::npos)
        << run->out();
    EXPECT_EQ(run->out().find("still running"), std::string::npos) << run->out();
}

TEST_F(Failures, NoServerListeningIsAClearFailure) {
    std::uint16_t nobody = 0;
    {
        listenerC closed;  // a port that was free a moment ago and is closed again
        nobody = closed.port();
    }
    auto run = sim->start({"+options=-socket 127.0.0.1:" + std::to_string(nobody) + " -rising clk"});
    EXPECT_EQ(run->finish(), 2) << run->out();
    EXPECT_NE(run->out().find("tresso: could not connect to Vindar over 127.0.0.1:" + std::to_string(nobody) + ": "),
              std::string::npos)
        << run->out();
    EXPECT_EQ(calls, 0);
}

TEST_F(Failures, BadOptionsEndTheRunBeforeAnyCall) {
    struct caseC {
        std::string options;  // {socket} stands for this test's server
        std::string message;
    };
    const caseC cases[] = {
        {"-bogus", "bad option: unknown option '-bogus'"},
        {"-socket 0 -rising clk", "bad option: -socket 0: the port must be 1 to 65535"},
        {"-socket host: -rising clk", "bad option: -socket host:: the port must be"},
        {"-socket 9 -pipe", "bad option: give only one of -socket and -pipe"},
        {"{socket} -rising", "bad option: -rising needs a value"},
        {"{socket} -start 1fs", "bad option: -start 1fs is finer than the simulation precision"},
        {"{socket} -start 5parsecs", "bad option: -start 5parsecs: the unit must be one of"},
        {"{socket} -start 1.0005ns", "bad option: -start 1.0005ns is finer than the simulation precision (1 ps)"},
        {"{socket} -rising nosuch", "bad option: no signal nosuch in tb.u nor by that full name"},
        // Names that Icarus's own lookup cannot take: scopes that do not exist, and instances where a
        // signal belongs.
        {"{socket} -rising nosuch.x", "bad option: no signal nosuch.x in tb.u nor by that full name"},
        {"{socket} -falling tb.x.y", "bad option: no signal tb.x.y in tb.u nor by that full name"},
        {"{socket} -rising tb.u", "bad option: -rising tb.u: tb.u is an instance, not a signal"},
        {"{socket} -rising tb", "bad option: -rising tb: tb is an instance, not a signal"},
        {"{socket} -rising u", "bad option: -rising u: tb.u is an instance, not a signal"},
        {"{socket} -rising tb.level", "bad option: -rising tb.level: a real has no edges"},
        {"{socket} -falling tb.level", "bad option: -falling tb.level: a real has no edges"},
        {"{socket}", "bad option: give at least one of -rising, -falling, -sensitivity and -start"},
        {"{socket} -rising clk -integer q", "port q is named by -integer but has 8 bits"},
        {"{socket} -rising clk -time nosuch", "-time nosuch: the instance has no such port"},
        {"{socket} -rising clk -timeout 0", "bad option: -timeout takes seconds above 0 and up to 86400"},
        {"{socket} -rising clk -timeout 1e3", "bad option: -timeout takes seconds above 0 and up to 86400"},
        {"{socket} -rising clk -timeout 86401", "bad option: -timeout takes seconds above 0 and up to 86400"},
        {"{socket} -rising clk -timeout 2 -timeout 3", "bad option: -timeout is given twice"},
    };
    for (const caseC& c : cases) {
        std::string options = c.options;
        if (const auto at = options.find("{socket}"); at != std::string::npos)
            options.replace(at, 8, socket());
        auto run = sim->start({"+options=" + options});
        EXPECT_EQ(run->finish(), 3) << options << "\n" << run->out();
        EXPECT_NE(run->out().find("tresso: "), std::string::npos) << options << "\n" << run->out();
        EXPECT_NE(run->out().find(c.message), std::string::npos) << options << "\n" << run->out();
    }
    EXPECT_EQ(calls, 0);
}

TEST(FailuresOverThePipe, HostDyingMidRunEndsTheSimulation) {
    if (!haveIcarus())
        GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
    privateRuntimeDirC pipes;
    processC host({binDir + "/zelmar", "-e", "vindar()"});
    ASSERT_TRUE(host.readUntil("is running")) << host.out();
    const std::string dir = sourceDir + "/examples/fir/";
    verilogDesignC sim("", {dir + "fir_tb.v", dir + "fir.v", dir + "fir_model.v"});
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+vindar=-pipe", "+samples=100000000"});
    ASSERT_TRUE(awaitOneConnection(host)) << host.out() << run->out();
    // The host goes away at once, as when it crashes or is killed: the pipe closes under the call.
    host.signal(SIGKILL);
    EXPECT_EQ(run->finish(std::chrono::seconds(30)), 2) << run->out();
    // One line, whose hint points where a pipe connection's reason is kept.
    const auto line = run->out().find("tresso: lost the connection to Vindar (the pipe) while calling fir at ");
    ASSERT_NE(line, std::string::npos) << run->out();
    const std::string text = run->out().substr(line, run->out().find('\n', line) - line);
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    const std::string hint = ". (the host tells why in its trace, with VINDAR_TRACE set there)";
    EXPECT_EQ(text.size() - std::min(text.size(), hint.size()), text.rfind(hint)) << text;
}

}  // namespace
}  // namespace vindar::test
