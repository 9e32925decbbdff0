// A test bench written as for Icarus, run under the Verilator binding and, where Icarus is here, under
// tresso.vpi too: the function's values reach inputs that the bench connects to its own variables, a
// time port counts its module's own unit, declared values make no call at time 0, and instances in a
// generate block or under an escaped name bind like any other. Both simulators must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "support/port_fields.h"
#include "support/socket_pair.h"
#include "support/verilated_program.h"
#include "support/verilog_design.h"
#include "support/vindar_host.h"

namespace vindar::test {
namespace {

const std::string program = "bench_inputs_verilator";

struct callC {
    double ns;
    std::string y;
    bool operator==(const callC&) const = default;
};

void PrintTo(const callC& call, std::ostream* out) { *out << call.y << " at " << call.ns << " ns"; }

class VerilatorBenchInputs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveVerilated(program))
            GTEST_SKIP() << "Verilator or the verilated test design is not there";
        // The test bench of a unit: the first call resets it and sets a to 0101, later calls keep
        // that, so the calls settle.
        host.host.defineFunction("drive", [this](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
            std::lock_guard<std::mutex> hold(lock);
            calls.push_back({std::round(zxGetScalar(prhs[1]) * 1e12) / 1e3, fieldText(prhs[0], "y")});
            const char* names[] = {"rst", "a"};
            plhs[0] = zxCreateStructMatrix(1, 1, 2, names);
            zxSetField(plhs[0], 0, "rst", zxCreateString(reset ? "1" : "0"));
            zxSetField(plhs[0], 0, "a", zxCreateString("0101"));
            if (nlhs > 1)
                plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
        });
        // The module that counts microseconds: what it gets, and 3 us back.
        host.host.defineFunction("times", [this](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
            std::lock_guard<std::mutex> hold(lock);
            timesSeen.push_back(fieldNumber(prhs[0], "t_in").value);
            const char* names[] = {"t_out"};
            plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
            zxSetField(plhs[0], 0, "t_out", zxCreateDoubleScalar(3e-6));
            if (nlhs > 1)
                plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
        });
        port = host.startSocketServer();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(waitUntil([&] { return host.connections() <= 0; }));
        }
    }
    std::string socket() const { return "-socket 127.0.0.1:" + std::to_string(port); }

    // Runs the bench under Verilator with one binding, and answers its exit code and output.
    std::pair<int, std::string> verilated(const std::string& flag, const std::string& instance,
                                          const std::string& function, const std::string& options) {
        auto run = startVerilated(program, {flag, instance, function, socket() + " " + options});
        const int code = run->finish().value_or(-1);
        return {code, run->out()};
    }
    // The same under Icarus, where it is here; nullopt when it is not.
    std::optional<std::pair<int, std::string>> icarus(const std::string& which, const std::string& function,
                                                      const std::string& options) {
        if (!haveIcarus())
            return std::nullopt;
        // SystemVerilog, where a port may be declared time.
        verilogDesignC design("", {sourceDir + "/tests/verilator/designs/bench_inputs.v"}, {"-g2012"});
        EXPECT_TRUE(design.compiled()) << design.compileOutput();
        auto run = design.start({"+bind=" + which, "+function=" + function, "+options=" + socket() + " " + options});
        const int code = run->finish().value_or(-1);
        return std::pair{code, run->out()};
    }
    std::vector<callC> takeCalls() {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(calls, {});
    }

    vindarHostC host;
    std::uint16_t port = 0;
    std::mutex lock;
    bool reset = true;
    std::vector<callC> calls;
    std::vector<double> timesSeen;
};

TEST_F(VerilatorBenchInputs, FunctionDrivesInputsTheBenchConnectsAndNothingCallsAtTimeZero) {
    // clk, a and r are declared with their values: no edge and no change at 0. The first rising edge
    // is at 10 ns and sees y as the declarations make it; the function's rst and a reach the unit
    // (y clears), and its a changing calls once more in the same step.
    const std::string options = "-rising clk -sensitivity a -sensitivity bench_tb.r";
    const std::vector<callC> expected{{10, "0011"}, {10, "0000"}, {20, "0000"}, {30, "0000"}};
    const std::string verdict = "y=0000 rst=1 ";

    const auto [code, out] = verilated("--zelmartb", "bench_tb.dut", "drive", options);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find(verdict), std::string::npos) << out;
    EXPECT_EQ(takeCalls(), expected);

    if (auto run = icarus("dut", "drive", options)) {
        EXPECT_EQ(run->first, 0) << run->second;
        EXPECT_NE(run->second.find(verdict), std::string::npos) << run->second;
        EXPECT_EQ(takeCalls(), expected);
    }
}

TEST_F(VerilatorBenchInputs, FunctionDrivesAnInoutOnTheBenchsWire) {
    // The function drives p's io with 1010 at each rising edge; the wire of the bench carries it,
    // and p's seen shows it from the call after the first.
    std::vector<std::string> seen;
    host.host.defineFunction("pads", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(fieldText(prhs[0], "seen"));
        const char* names[] = {"io"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "io", zxCreateString("1010"));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const std::vector<std::string> expected{"0000", "1010", "1010"};
    const auto [code, out] = verilated("--zelmartb", "bench_tb.p", "pads", "-rising bench_tb.clk");
    EXPECT_EQ(code, 0) << out;
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(std::exchange(seen, {}), expected);
    }
    // Under Icarus the wire nothing drives reads Z until then; Verilator is 2-state.
    if (auto run = icarus("p", "pads", "-rising bench_tb.clk")) {
        EXPECT_EQ(run->first, 0) << run->second;
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(seen, (std::vector<std::string>{"ZZZZ", "1010", "1010"}));
    }
}

TEST_F(VerilatorBenchInputs, TimePortCountsItsModulesOwnUnit) {
    // The bench's t = 7 reaches a module of 1us/1ns: 7 us, and the function's 3 us is 3 there.
    // (Icarus shows time ports as plain 64-bit ones, so -time names them.)
    const std::string verdict = "t_out=3 at 32";
    const std::string options = "-start 1ns -time t_in -time t_out";
    const auto [code, out] = verilated("--zelmarcp", "bench_tb.s", "times", options);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find(verdict), std::string::npos) << out;
    if (auto run = icarus("s", "times", options)) {
        EXPECT_EQ(run->first, 0) << run->second;
        EXPECT_NE(run->second.find(verdict), std::string::npos) << run->second;
    }
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_FALSE(timesSeen.empty());
    for (double seen : timesSeen)
        EXPECT_DOUBLE_EQ(seen, 7e-6);
}

TEST_F(VerilatorBenchInputs, EdgeCallSeesWhatTheBenchSetBeforeTheEdgeAsEachBindingsRowSays) {
    // At 35 ns the bench sets b to 1001 and then raises the clock of late. Icarus calls at the edge
    // itself and sees 1001; Verilator keeps no order inside the step and shows b as it was before
    // it (docs/bindings.md).
    std::vector<std::string> seen;
    host.host.defineFunction("late", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(fieldText(prhs[0], "a") + " at " + std::to_string(std::lround(zxGetScalar(prhs[1]) * 1e9)));
        plhs[0] = zxCreateStructMatrix(1, 1, 0, nullptr);
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const auto [code, out] = verilated("--zelmarcp", "bench_tb.late", "late", "-rising clk");
    EXPECT_EQ(code, 0) << out;
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(std::exchange(seen, {}), std::vector<std::string>{"0000 at 35"});
    }
    if (auto run = icarus("late", "late", "-rising clk")) {
        EXPECT_EQ(run->first, 0) << run->second;
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(seen, std::vector<std::string>{"1001 at 35"});
    }
}

TEST_F(VerilatorBenchInputs, InstancesInGenerateBlocksAndUnderEscapedNamesBind) {
    // Their inputs are open, so the function's a shows in their y at the call it causes.
    reset = false;
    for (const std::string instance : {"bench_tb.lane[1].u", "bench_tb.\\odd.name ", "bench_tb.\\odd.name"}) {
        const auto [code, out] = verilated("--zelmartb", instance, "drive", "-rising clk -sensitivity a");
        EXPECT_EQ(code, 0) << instance << "\n" << out;
        EXPECT_EQ(takeCalls(), (std::vector<callC>{{10, "0000"}, {10, "0101"}, {20, "0101"}, {30, "0101"}}))
            << instance;
    }
    // A trigger named inside the instance may reach into its generate blocks.
    const auto [top, topOut] = verilated("--zelmarcp", "bench_tb", "drive", "-rising lane[1].u.clk");
    EXPECT_EQ(top, 0) << topOut;
    EXPECT_EQ(takeCalls().size(), 3u);
    for (const std::string instance : {"bench_tb.lane", "bench_tb.lane[2].u", "bench_tb..u", "bench_tb.\\odd.name x"}) {
        const auto [code, out] = verilated("--zelmartb", instance, "drive", "-rising clk");
        EXPECT_EQ(code, 3) << instance << "\n" << out;
        EXPECT_NE(out.find("tresso: "), std::string::npos) << out;
        EXPECT_TRUE(takeCalls().empty()) << instance;
    }
}

TEST_F(VerilatorBenchInputs, InputConnectedToAnExpressionIsRefusedWhereTheFunctionDrivesIt) {
    const auto [code, out] = verilated("--zelmartb", "bench_tb.fixed", "drive", "-rising clk");
    EXPECT_EQ(code, 3) << out;
    EXPECT_NE(out.find("tresso: bench_tb.fixed cannot be bound to drive: port rst is connected to an expression in "
                       "bench_tb, so a value driven into it would never reach the design: connect it to a variable "
                       "of bench_tb, or leave it open\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(takeCalls().empty());
    // As a component the function drives only y, which the unit's own variable carries out.
    const auto [component, componentOut] = verilated("--zelmarcp", "bench_tb.fixed", "drive", "-rising clk");
    EXPECT_EQ(component, 0) << componentOut;
    EXPECT_EQ(takeCalls().size(), 3u);
}

}  // namespace
}  // namespace vindar::test
