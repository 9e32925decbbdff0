// When the Verilator binding calls a function: on edges and changes, at the times TNEXT asks for, with
// the values an edge saw, from several bindings over one connection, and from a main of one's own.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "support/verilated_program.h"
#include "support/port_fields.h"

namespace vindar::test {
namespace {

class VerilatorCalls : public ::testing::Test {
public:
    void record(const zxArray* time, const zxArray* ports = nullptr) {
        std::lock_guard<std::mutex> hold(lock);
        callTimes.push_back(std::round(zxGetScalar(time) * 1e12) / 1e3);
        if (ports != nullptr)
            clocks.push_back(fieldText(ports, "clk"));
    }

protected:
    void SetUp() override {
        if (!haveVerilated("calls_verilator") || !haveVerilated("accumulator_own_main"))
            GTEST_SKIP() << "Verilator or the verilated test designs are not there";
        port = host.startSocketServer();
    }
    // Every simulation here ends by itself, and so leaves the server with a goodbye.
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(waitUntil([&] { return host.connections() <= 0; }));
        }
    }
    std::string socket() const { return "-socket 127.0.0.1:" + std::to_string(port); }
    std::unique_ptr<processC> runCounter(const std::string& options) {
        return startVerilated("calls_verilator", {"--zelmarcp", "calls_tb.c", "count", options});
    }

    // The call times in ns, as the function saw them (argument 2, in seconds).
    std::vector<double> times() {
        std::lock_guard<std::mutex> hold(lock);
        return callTimes;
    }

    vindarHostC host;
    std::uint16_t port = 0;
    std::mutex lock;
    std::vector<double> callTimes;
    std::vector<std::string> clocks;  // the counter's clk input as each call saw it
};

// Answers q = number of calls so far, and the next call time that the test asks for.
void defineCounter(vindarHostC& host, VerilatorCalls& test, std::function<zxArray*(int call)> next) {
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("count", [&test, next, calls](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        test.record(prhs[1], prhs[0]);
        ++*calls;
        const char* names[] = {"q"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        std::string bits;
        for (int b = 7; b >= 0; --b)
            bits += char('0' + ((*calls >> b) & 1));
        zxSetField(plhs[0], 0, "q", zxCreateString(bits.c_str()));
        if (nlhs > 1)
            plhs[1] = next(*calls);
    });
}

TEST_F(VerilatorCalls, EdgesAndChangesCallOnTheirEvents) {
    defineCounter(host, *this, [](int) { return zxCreateDoubleMatrix(0, 0, zxREAL); });
    // Falling clock edges at 10, 20, 30 ... ns; en changes at 12 and 22 ns; the run ends at 100 ns.
    auto run = runCounter(socket() + " -falling clk -sensitivity en");
    ASSERT_EQ(run->finish(), 0) << run->out();
    const std::vector<double> expected{10, 12, 20, 22, 30, 40, 50, 60, 70, 80, 90, 100};
    EXPECT_EQ(times(), expected);
    // Each value arrives in the step of its call.
    EXPECT_NE(run->out().find("q=1 at 10000\nq=2 at 12000\nq=3 at 20000\nq=4 at 22000\n"), std::string::npos)
        << run->out();
}

TEST_F(VerilatorCalls, TnextSchedulesTheNextCall) {
    // Seconds as a double, then time units as int64 (31 ns, where the design itself has no event),
    // then nothing: no call after the third.
    defineCounter(host, *this, [](int call) {
        return call == 1 ? zxCreateDoubleScalar(15e-9) : call == 2 ? int64Scalar(31000) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    auto run = runCounter(socket() + " -start 5ns");
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_EQ(times(), (std::vector<double>{5, 15, 31}));
    EXPECT_NE(run->out().find("q=1 at 5000\nq=2 at 15000\nq=3 at 31000\nend at 100000"), std::string::npos)
        << run->out();
}

TEST_F(VerilatorCalls, LatestReplyDecidesTheTimedCall) {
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
    auto run = runCounter(socket() + " -start 1ns -rising clk");
    ASSERT_EQ(run->finish(), 0) << run->out();
    const std::vector<double> expected{1, 5, 15, 25, 35, 45, 55, 65, 75, 85, 95};
    EXPECT_EQ(times(), expected);
}

TEST_F(VerilatorCalls, EdgeSeesRegisterAsBeforeTheEdgeOverOneSharedConnection) {
    // The register r counts the rising edges, and the test bench binding of its instance is called on
    // the same edges: like a flip-flop, each call sees r as it was before the edge. The counter's
    // binding shares the connection, and sees the clock that called it as it is after its edge.
    std::vector<std::string> seenR;
    std::vector<int> connections;
    host.host.defineFunction("sample", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        zxArray* out[1] = {nullptr};
        const zxArray* in[1] = {zxCreateString("status")};
        zexCallZelmar(1, out, 1, const_cast<zxArray**>(in), "vindar");
        std::lock_guard<std::mutex> hold(lock);
        connections.push_back(int(zxGetScalar(zxGetField(out[0], 0, "connections"))));
        seenR.push_back(fieldText(prhs[0], "r"));
        plhs[0] = zxCreateDoubleMatrix(0, 0, zxREAL);
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    defineCounter(host, *this, [](int) { return zxCreateDoubleMatrix(0, 0, zxREAL); });
    auto run = startVerilated("calls_verilator", {"--zelmarcp", "calls_tb.c", "count", socket() + " -falling clk",
                                                  "--zelmartb", "calls_tb.t", "sample", "-rising clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> expected;
    for (int edge = 0; edge < 10; ++edge) {  // rising edges at 5, 15, ... 95 ns
        std::string bits;
        for (int b = 7; b >= 0; --b)
            bits += char('0' + ((edge >> b) & 1));
        expected.push_back(bits);
    }
    EXPECT_EQ(seenR, expected);
    EXPECT_EQ(connections, std::vector<int>(10, 1));
    EXPECT_EQ(clocks, std::vector<std::string>(10, "0"));  // the counter's falling edges, 10 to 100 ns
}

TEST_F(VerilatorCalls, TestBenchFunctionMovesTimeOfADesignWithoutDelays) {
    // The function is the whole test bench of the model's top: from 0 ns it toggles clk every 5 ns
    // with TNEXT, sets step to 3 at each low phase, and after eight calls asks for none; with no
    // event of its own left, the run ends there.
    std::vector<std::string> seenTotal;
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("bench", [&, calls](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        std::lock_guard<std::mutex> hold(lock);
        callTimes.push_back(std::round(zxGetScalar(prhs[1]) * 1e12) / 1e3);
        seenTotal.push_back(fieldText(prhs[0], "total"));
        const int call = ++*calls;
        const char* names[] = {"clk", "step"};
        plhs[0] = zxCreateStructMatrix(1, 1, 2, names);
        zxSetField(plhs[0], 0, "clk", zxCreateString(call % 2 == 1 ? "0" : "1"));
        zxSetField(plhs[0], 0, "step", zxCreateString("00000011"));
        if (nlhs > 1)
            plhs[1] = call < 8 ? zxCreateDoubleScalar(call * 5e-9) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    auto run = startVerilated("accumulator_verilator", {"--zelmartb", "accumulator", "bench", socket() + " -start 0"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(callTimes, (std::vector<double>{0, 5, 10, 15, 20, 25, 30, 35}));
    // Rising edges at 5, 15, 25 and 35 ns each add 3, seen by the call after each.
    const std::vector<std::string> expected{"0000000000000000", "0000000000000000", "0000000000000011",
                                            "0000000000000011", "0000000000000110", "0000000000000110",
                                            "0000000000001001", "0000000000001001"};
    EXPECT_EQ(seenTotal, expected);
}

TEST_F(VerilatorCalls, OwnMainDrivesTheClockOfTheTopLevelPorts) {
    // The main toggles the clock every 5 ns and the function, bound to the model's own ports, drives
    // step: it sees total as before each rising edge, and its step is added at the next one.
    std::vector<std::string> seenTotal;
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("stepper", [&, calls](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        std::lock_guard<std::mutex> hold(lock);
        seenTotal.push_back(fieldText(prhs[0], "total"));
        ++*calls;
        const char* names[] = {"step"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        std::string bits;
        for (int b = 7; b >= 0; --b)
            bits += char('0' + ((*calls >> b) & 1));
        zxSetField(plhs[0], 0, "step", zxCreateString(bits.c_str()));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    auto run = startVerilated("accumulator_own_main", {socket() + " -rising clk", "4"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_NE(run->out().find("total=0 at 0\ntotal=1 at 10\ntotal=3 at 20\ntotal=6 at 30\n"), std::string::npos)
        << run->out();
    std::lock_guard<std::mutex> hold(lock);
    const auto sixteen = [](int v) {
        std::string bits;
        for (int b = 15; b >= 0; --b)
            bits += char('0' + ((v >> b) & 1));
        return bits;
    };
    EXPECT_EQ(seenTotal, (std::vector<std::string>{sixteen(0), sixteen(0), sixteen(1), sixteen(3)}));
}

TEST_F(VerilatorCalls, UnbindEndsTheCallsAndTheRunGoesOn) {
    // After two cycles the main ends the binding: no more calls, and the model runs on with the last
    // step the function drove.
    std::vector<int> connectionsSeen;
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("stepper", [&, calls](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        std::lock_guard<std::mutex> hold(lock);
        ++*calls;
        const char* names[] = {"step"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "step", zxCreateString("00000101"));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    auto run = startVerilated("accumulator_own_main", {socket() + " -rising clk", "5", "2"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_NE(run->out().find("total=0 at 0\ntotal=5 at 10\ntotal=10 at 20\ntotal=15 at 30\ntotal=20 at 40\n"),
              std::string::npos)
        << run->out();
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(*calls, 2);
}

}  // namespace
}  // namespace vindar::test
