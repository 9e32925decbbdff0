// When tresso.vpi calls a function: on edges and changes, at the times TNEXT asks for, from several
// bindings over one connection, and no more after $nozelmartb.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "support/socket_pair.h"
#include "support/call_times.h"
#include "support/vindar_host.h"
#include "support/port_fields.h"
#include "support/verilog_design.h"

namespace vindar::test {
namespace {

class Calls : public callTimesTest {
protected:
    void SetUp() override { start(haveIcarus(), "Icarus Verilog or tresso.vpi is not there"); }
    std::string socket() const { return socketOption(); }
};

// A counter that the function drives, so the simulation shows when each call's value arrived.
const char* counterDesign = R"(
`timescale 1ns/1ps
module counter(output reg [7:0] q, input clk, input en);
  always @(q) $display("q=%0d at %0t", q, $realtime);
endmodule
module tb;
  reg [8*200-1:0] options;
  reg clk = 0, en = 0;
  wire [7:0] q;
  counter c(.q(q), .clk(clk), .en(en));
  always #5 clk = ~clk;
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmarcp(c, "count", options);
    #12 en = 1;
    #10 en = 0;
    #78 $display("end at %0t", $realtime);
    $finish;
  end
endmodule
)";

// Answers q = number of calls so far, and the next call time that the test asks for.
void defineCounter(vindarHostC& host, Calls& test, std::function<zxArray*(int call)> next) {
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("count", [&test, next, calls](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        test.record(prhs[1]);
        ++*calls;
        plhs[0] = bitsField("q", unsigned(*calls), 8);
        if (nlhs > 1)
            plhs[1] = next(*calls);
    });
}

TEST_F(Calls, EdgesAndChangesCallOnTheirEvents) {
    defineCounter(host, *this, [](int) { return zxCreateDoubleMatrix(0, 0, zxREAL); });
    verilogDesignC sim(counterDesign);
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    // Falling clock edges at 10, 20, 30 ... ns; en changes at 12 and 22 ns. Only until 35 ns.
    auto run = sim.start({"+options=" + socket() + " -falling clk -sensitivity en"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    const std::vector<double> expected{10, 12, 20, 22, 30, 40, 50, 60, 70, 80, 90, 100};
    EXPECT_EQ(times(), expected);
    // Each value arrives in the step of its call.
    EXPECT_NE(run->out().find("q=1 at 10000\nq=2 at 12000\nq=3 at 20000\nq=4 at 22000\n"), std::string::npos)
        << run->out();
}

TEST_F(Calls, TnextSchedulesTheNextCall) {
    // Seconds as a double, then time units as int64, then nothing: no call after the third.
    defineCounter(host, *this, [](int call) {
        return call == 1 ? zxCreateDoubleScalar(15e-9) : call == 2 ? int64Scalar(31000) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    verilogDesignC sim(counterDesign);
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+options=" + socket() + " -start 5ns"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_EQ(times(), (std::vector<double>{5, 15, 31}));
    EXPECT_NE(run->out().find("q=1 at 5000\nq=2 at 15000\nq=3 at 31000\nend at 100000"), std::string::npos)
        << run->out();
}

TEST_F(Calls, FractionalStartIsExactInTicks) {
    defineCounter(host, *this, [](int) { return zxCreateDoubleMatrix(0, 0, zxREAL); });
    verilogDesignC sim(counterDesign);
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    // 0.0125us is 12500 ticks of the 1 ps precision.
    auto run = sim.start({"+options=" + socket() + " -start 0.0125us"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_EQ(times(), (std::vector<double>{12.5}));
    EXPECT_NE(run->out().find("q=1 at 12500\n"), std::string::npos) << run->out();
}

TEST_F(Calls, LatestReplyDecidesTheTimedCall) {
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("count", [this, calls](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        ++*calls;
        plhs[0] = zxCreateDoubleMatrix(0, 0, zxREAL);
        // Only the first call asks for a later one, at 7 ns; the edge at 5 ns answers none, which
        // takes the request back.
        if (nlhs > 1)
            plhs[1] = *calls == 1 ? zxCreateDoubleScalar(7e-9) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    verilogDesignC sim(counterDesign);
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+options=" + socket() + " -start 1ns -rising clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    const std::vector<double> expected{1, 5, 15, 25, 35, 45, 55, 65, 75, 85, 95};
    EXPECT_EQ(times(), expected);
}

TEST_F(Calls, ChangeOfARealIsACall) {
    // A real port, and a clock named by its full name from the top.
    const char* design = R"(
`timescale 1ns/1ps
module level_probe(input real r, input clk);
endmodule
module tb;
  reg [8*200-1:0] options;
  real x = 0.0;
  reg clk = 0;
  level_probe p(.r(x), .clk(clk));
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmarcp(p, "level", options);
    #3 x = 1.5;
    #4 x = -2.5;
    #4 x = -2.5;
    #2 clk = 1;
    #5 $finish;
  end
endmodule
)";
    std::vector<double> levels;
    host.host.defineFunction("level", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        {
            std::lock_guard<std::mutex> hold(lock);
            levels.push_back(fieldNumber(prhs[0], "r").value);
        }
        plhs[0] = zxCreateDoubleMatrix(0, 0, zxREAL);
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    verilogDesignC sim(design, {}, {"-g2012"});
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+options=" + socket() + " -sensitivity r -rising tb.clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    // Assigning the value it already holds is no change, so no call at 11 ns.
    EXPECT_EQ(times(), (std::vector<double>{3, 7, 13}));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(levels, (std::vector<double>{1.5, -2.5, -2.5}));
}

TEST_F(Calls, EdgeOfASharedLineIsAnEdgeOfItsResolvedValue) {
    // The model holds the line at 1 while the bench's driver lets go of it and takes it again; only
    // the bench's 0 against the model's 1 makes x, and its end a rising edge.
    const char* design = R"(
`timescale 1ns/1ps
module pin(inout p);
endmodule
module tb;
  reg [8*200-1:0] options;
  reg d = 1'bz;
  wire line;
  assign line = d;
  pin u(.p(line));
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmarcp(u, "pin", options);
    #2 d = 1;
    #1 d = 1'bz;
    #1 d = 1;
    #1 d = 1'bz;
    #1 d = 0;
    #1 d = 1'bz;
    #1 $display("line=%b", line);
    $finish;
  end
endmodule
)";
    host.host.defineFunction("pin", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        const char* names[] = {"p"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "p", zxCreateString("1"));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    verilogDesignC sim(design);
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+options=" + socket() + " -start 1ns -rising p"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_NE(run->out().find("line=1"), std::string::npos) << run->out();
    // At 1 ns the start, then the rising edge that the model's own 1 makes of the floating line.
    EXPECT_EQ(times(), (std::vector<double>{1, 1, 7}));
}

// A declaration's initial value is no change and no edge: only -start calls at 0, and it sees the
// declared values.
TEST_F(Calls, DeclaredValuesMakeNoCallAndStartZeroSeesThem) {
    const char* design = R"(
`timescale 1ns/1ps
module probe(input clk, input [3:0] a, input real r);
endmodule
module tb;
  reg [8*200-1:0] options;
  reg clk = 1'b1;
  reg [3:0] a = 4'b0011;
  real r = 2.5;
  probe p(.clk(clk), .a(a), .r(r));
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmarcp(p, "probe", options);
    #3 a = 4'b0001;
    #2 clk = 0;
    #2 clk = 1;
    #1 $finish;
  end
endmodule
)";
    std::vector<std::string> seen;
    host.host.defineFunction("probe", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        {
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(fieldText(prhs[0], "clk") + " " + fieldText(prhs[0], "a"));
        }
        plhs[0] = zxCreateDoubleMatrix(0, 0, zxREAL);
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    verilogDesignC sim(design, {}, {"-g2012"});
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+options=" + socket() + " -start 0 -rising clk -sensitivity a -sensitivity r"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_EQ(times(), (std::vector<double>{0, 3, 7}));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 0011", "1 0001", "1 0001"}));
}

TEST_F(Calls, BindingsShareOneConnectionAndUnbindLetsTheRunGoOn) {
    const char* design = R"(
`timescale 1ns/1ps
module probe(input clk);
endmodule
module tb;
  reg [8*200-1:0] options;
  reg clk = 0;
  probe a(.clk(clk));
  probe b(.clk(clk));
  always #5 clk = ~clk;
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmarcp(a, "probe", options);
    $zelmarcp(b, "probe", "-rising clk");
    #30 $nozelmartb(a);
    #20 $nozelmartb;
    #50 $display("done at %0t", $realtime);
    $finish;
  end
endmodule
)";
    std::vector<int> connections;
    host.host.defineFunction("probe", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        zxArray* out[1] = {nullptr};
        const zxArray* in[1] = {zxCreateString("status")};
        zexCallZelmar(1, out, 1, const_cast<zxArray**>(in), "vindar");
        {
            std::lock_guard<std::mutex> hold(lock);
            connections.push_back(int(zxGetScalar(zxGetField(out[0], 0, "connections"))));
        }
        plhs[0] = zxCreateDoubleMatrix(0, 0, zxREAL);
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    verilogDesignC sim(design);
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+options=" + socket() + " -rising clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_NE(run->out().find("done at 100000"), std::string::npos) << run->out();
    // Both bindings until a goes at 30 ns, then b alone until 50 ns, then nobody.
    EXPECT_EQ(times(), (std::vector<double>{5, 5, 15, 15, 25, 25, 35, 45}));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(connections, std::vector<int>(8, 1));
}

}  // namespace
}  // namespace vindar::test
