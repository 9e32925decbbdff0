// When libtresso-ghdl.so calls a function: on edges and changes, at the times TNEXT asks for, with the
// values of the edge itself, from several bindings over one connection, and no more after
// nozelmartb; over TCP and over the pipe.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "support/vhdl_design.h"
#include "support/private_runtime_dir.h"
#include "support/socket_pair.h"
#include "support/call_times.h"
#include "support/vindar_host.h"
#include "support/port_fields.h"

namespace vindar::test {
namespace {

class Calls : public callTimesTest {
protected:
    void SetUp() override { start(haveGhdl(), "GHDL or libtresso-ghdl.so is not there"); }
    std::string socket() const { return "-goptions=" + socketOption(); }
};

// A counter that the function plays, so the simulation shows when each call's value arrived.
const char* counterDesign = R"(
library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity counter is
  generic (options : string := "");
  port (q : out std_logic_vector(7 downto 0); clk : in std_logic; en : in std_logic);
end entity;
architecture zelmar of counter is
  signal z : zelmar_link := zelmarcp(counter'path_name, "count", options);
begin
  zelmar_drives(z, "q", q);
  zelmar_reads(z, "clk", clk);
  zelmar_reads(z, "en", en);
  process (q) begin
    if now > 0 fs then report "q=" & to_string(q) & " at " & integer'image(now / 1 ps); end if;
  end process;
end architecture;

library ieee; use ieee.std_logic_1164.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal clk, en : std_logic := '0';
  signal q : std_logic_vector(7 downto 0);
begin
  c : entity work.counter generic map (options) port map (q, clk, en);
  clk <= not clk after 5 ns when now < 100 ns;
  process begin
    wait for 12 ns; en <= '1';
    wait for 10 ns; en <= '0';
    wait for 78 ns; report "end at " & integer'image(now / 1 ps);
    wait;
  end process;
end architecture;
)";

std::string bits8(int value) {
    std::string bits;
    for (int b = 7; b >= 0; --b)
        bits += char('0' + ((value >> b) & 1));
    return bits;
}

// Answers q = number of calls so far, and the next call time that the test asks for.
void defineCounter(vindarHostC& host, Calls& test, std::function<zxArray*(int call)> next) {
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("count", [&test, next, calls](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        test.record(prhs[1]);
        ++*calls;
        const char* names[] = {"q"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "q", zxCreateString(bits8(*calls).c_str()));
        if (nlhs > 1)
            plhs[1] = next(*calls);
    });
}

std::string arrivals(std::initializer_list<std::pair<int, int>> valueAt) {
    std::string text;
    for (auto [value, ps] : valueAt)
        text += "(report note): q=" + bits8(value) + " at " + std::to_string(ps) + "\n";
    return text;
}

TEST_F(Calls, EdgesAndChangesCallOnTheirEvents) {
    defineCounter(host, *this, [](int) { return zxCreateDoubleMatrix(0, 0, zxREAL); });
    vhdlDesignC sim(counterDesign);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    // Falling clock edges at 10, 20, 30 ... 100 ns; en changes at 12 and 22 ns.
    auto run = sim.start("tb", {socket() + " -falling clk -sensitivity en"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    const std::vector<double> expected{10, 12, 20, 22, 30, 40, 50, 60, 70, 80, 90, 100};
    EXPECT_EQ(times(), expected);
    // Each value arrives in the step of its call.
    std::string out = run->out();
    for (const auto& [value, ps] : std::vector<std::pair<int, int>>{{1, 10000}, {2, 12000}, {3, 20000}, {4, 22000}})
        EXPECT_NE(out.find(arrivals({{value, ps}})), std::string::npos) << out;
}

TEST_F(Calls, TnextSchedulesTheNextCall) {
    // Seconds as a double, then ticks of GHDL's femtoseconds as int64, then nothing: no call after
    // the third.
    defineCounter(host, *this, [](int call) {
        return call == 1   ? zxCreateDoubleScalar(15e-9)
               : call == 2 ? int64Scalar(31000000)
                           : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vhdlDesignC sim(counterDesign);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {socket() + " -start 5ns"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_EQ(times(), (std::vector<double>{5, 15, 31}));
    for (const auto& [value, ps] : std::vector<std::pair<int, int>>{{1, 5000}, {2, 15000}, {3, 31000}})
        EXPECT_NE(run->out().find(arrivals({{value, ps}})), std::string::npos) << run->out();
    EXPECT_NE(run->out().find("end at 100000"), std::string::npos) << run->out();
}

TEST_F(Calls, LatestReplyDecidesTheTimedCall) {
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("count", [this, calls](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        ++*calls;
        plhs[0] = zxCreateDoubleMatrix(0, 0, zxREAL);
        // Only the first call asks for a later one, at 7 ns; the edge at 5 ns answers none, which
        // takes the request back. 12.5 ns is exact in ticks.
        if (nlhs > 1)
            plhs[1] = *calls == 1 ? zxCreateDoubleScalar(7e-9) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vhdlDesignC sim(counterDesign);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {socket() + " -start 0.0010us -rising clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    const std::vector<double> expected{1, 5, 15, 25, 35, 45, 55, 65, 75, 85, 95};
    EXPECT_EQ(times(), expected);
}

// A combinational adder that the function plays, bound as the models page says: -start 0 calls at
// time 0 itself, so the sum is driven from the start, before any input changes (here at 40 ns only).
TEST_F(Calls, StartZeroCallsAtTimeZero) {
    const char* design = R"(
library ieee; use ieee.std_logic_1164.all; use ieee.numeric_std.all;
library tresso; use tresso.zelmar.all;
entity adder is
  generic (options : string := "");
  port (a, b : in unsigned(3 downto 0); s : out unsigned(3 downto 0));
end entity;
architecture zelmar of adder is
  signal z : zelmar_link := zelmarcp(adder'path_name, "add", options);
begin
  zelmar_reads(z, "a", a);
  zelmar_reads(z, "b", b);
  zelmar_drives(z, "s", s);
end architecture;

library ieee; use ieee.std_logic_1164.all; use ieee.numeric_std.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal a : unsigned(3 downto 0) := "0011";
  signal b : unsigned(3 downto 0) := "0100";
  signal s : unsigned(3 downto 0);
begin
  u : entity work.adder generic map (options) port map (a, b, s);
  a <= "0001" after 40 ns;
  process (s) begin report "s=" & to_string(s) & " at " & integer'image(now / 1 ps); end process;
end architecture;
)";
    host.host.defineFunction("add", [this](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        int sum = 0;
        for (const char* name : {"a", "b"})
            sum += std::stoi(fieldText(prhs[0], name), nullptr, 2);
        const char* names[] = {"s"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "s", zxCreateString(bits8(sum).substr(4).c_str()));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vhdlDesignC sim(design);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {socket() + " -sensitivity a -sensitivity b -start 0"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_EQ(times(), (std::vector<double>{0, 40}));
    EXPECT_NE(run->out().find("(report note): s=0111 at 0\n"), std::string::npos) << run->out();
    EXPECT_NE(run->out().find("(report note): s=0101 at 40000\n"), std::string::npos) << run->out();
}

// A register that takes d at each rising edge, bound as the test bench: the function sees q, and
// drives d. At an edge it must see q as the edge found it (the value before the register takes d),
// while a change call sees the step's own assignments.
TEST_F(Calls, EdgeSeesValuesAsTheEdgeFoundThem) {
    const char* design = R"(
library ieee; use ieee.std_logic_1164.all;
entity reg is port (clk : in std_logic; d : in std_logic_vector(3 downto 0); q : out std_logic_vector(3 downto 0));
end entity;
architecture rtl of reg is begin
  q <= d when rising_edge(clk);
end architecture;

library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal clk : std_logic := '0';
  signal d, q : std_logic_vector(3 downto 0) := "0000";
  signal z : zelmar_link := zelmartb(tb'path_name & "r", "step", options);
begin
  r : entity work.reg port map (clk, d, q);
  clk <= not clk after 5 ns when now < 40 ns;
  zelmar_reads(z, "q", q);
  zelmar_reads(z, "clk", clk);
  zelmar_drives(z, "d", d);
end architecture;
)";
    std::vector<std::string> seen;
    auto calls = std::make_shared<int>(0);
    host.host.defineFunction("step", [&, calls](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        {
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(fieldText(prhs[0], "clk") + fieldText(prhs[0], "q"));
        }
        ++*calls;
        const char* names[] = {"d"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "d", zxCreateString(bits8(*calls).substr(4).c_str()));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vhdlDesignC sim(design);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    {
        auto run = sim.start("tb", {socket() + " -rising clk"});
        ASSERT_EQ(run->finish(), 0) << run->out();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        // d is the number of calls so far, which the register shows only after the next edge: the
        // first edge still finds q undriven, as the register's port starts.
        EXPECT_EQ(seen, (std::vector<std::string>{"1UUUU", "10000", "10001", "10010"}));
        seen.clear();
    }
    ASSERT_TRUE(waitUntil([&] { return host.connections() <= 0; }));
    *calls = 0;
    auto run = sim.start("tb", {socket() + " -sensitivity q"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    std::lock_guard<std::mutex> hold(lock);
    // q changes at each rising edge, to the d of the call before (0000 at first); each call sees q as
    // the edge made it.
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], "1" + bits8(int(i)).substr(4)) << i;
}

// A port that changes in the very delta cycle of the edge is seen with its new value, as a VHDL
// flip-flop sees it, whichever bridge GHDL runs first in that delta (assigned in this order, d's
// bridge runs after clk's); the register's output, which changes a delta later, is seen as it was.
TEST_F(Calls, EdgeSeesTheChangesOfItsOwnDelta) {
    const char* design = R"(
library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal clk, d, q : std_logic := '0';
  signal z : zelmar_link := zelmartb(tb'path_name & "r", "step", options);
begin
  zelmar_reads(z, "d", d);
  zelmar_reads(z, "q", q);
  zelmar_reads(z, "clk", clk);
  q <= d when rising_edge(clk);
  process begin
    for i in 1 to 4 loop
      wait for 5 ns; d <= not d; clk <= '1';  -- one delta: the edge and the new d
      wait for 5 ns; clk <= '0';
    end loop;
    wait;
  end process;
end architecture;
)";
    std::vector<std::string> seen;
    host.host.defineFunction("step", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        {
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(fieldText(prhs[0], "d") + fieldText(prhs[0], "q"));
        }
        plhs[0] = zxCreateDoubleMatrix(0, 0, zxREAL);
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vhdlDesignC sim(design);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {socket() + " -rising clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"10", "01", "10", "01"}));
}

TEST_F(Calls, BindingsShareOneConnectionAndUnbindLetsTheRunGoOn) {
    const char* design = R"(
library ieee; use ieee.std_logic_1164.all;
entity probe is port (clk : in std_logic); end entity;
architecture empty of probe is begin end architecture;

library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal clk : std_logic := '0';
  signal za : zelmar_link := zelmarcp(tb'path_name & "a", "probe", options);
  signal zb : zelmar_link := zelmarcp(tb'path_name & "b", "probe", "-rising clk");
begin
  a : entity work.probe port map (clk);
  b : entity work.probe port map (clk);
  zelmar_reads(za, "clk", clk);
  zelmar_reads(zb, "clk", clk);
  clk <= not clk after 5 ns when now < 100 ns;
  process begin
    wait for 30 ns; nozelmartb(za);
    wait for 20 ns; nozelmartb;
    wait for 50 ns; report "done at " & integer'image(now / 1 ps);
    wait;
  end process;
end architecture;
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
    vhdlDesignC sim(design);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {socket() + " -rising clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_NE(run->out().find("done at 100000"), std::string::npos) << run->out();
    // Both bindings until a goes at 30 ns, then b alone until 50 ns, then nobody.
    EXPECT_EQ(times(), (std::vector<double>{5, 5, 15, 15, 25, 25, 35, 45}));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(connections, std::vector<int>(8, 1));
}

TEST_F(Calls, BindingEndedAtTimeZeroNeverCalls) {
    const char* design = R"(
library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal clk : std_logic := '0';
  signal z : zelmar_link := zelmartb(tb'path_name & "p", "probe", options);
begin
  zelmar_reads(z, "clk", clk);
  clk <= not clk after 5 ns when now < 50 ns;
  process begin nozelmartb(z); wait; end process;
end architecture;
)";
    host.host.defineFunction("probe", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        plhs[0] = zxCreateDoubleMatrix(0, 0, zxREAL);
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vhdlDesignC sim(design);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {socket() + " -rising clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_TRUE(times().empty());
}

TEST_F(Calls, UnbindLetsAnInoutBusGo) {
    const char* design = R"(
library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal bus_lines : std_logic_vector(1 downto 0);
  signal z : zelmar_link := zelmartb(tb'path_name & "p", "drive", options);
begin
  bus_lines <= "Z1";  -- the design's own driver
  zelmar_inout(z, "bus_lines", bus_lines);
  process begin
    wait for 10 ns; report "bus " & to_string(bus_lines) & " at 10 ns";
    nozelmartb(z);
    wait for 10 ns; report "bus " & to_string(bus_lines) & " at 20 ns";
    wait;
  end process;
end architecture;
)";
    host.host.defineFunction("drive", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        record(prhs[1]);
        const char* names[] = {"bus_lines"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "bus_lines", zxCreateString("0Z"));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vhdlDesignC sim(design);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {socket() + " -start 1ns"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_EQ(times(), (std::vector<double>{1}));
    // The function's 0 and the design's 1 share the bus; once unbound, the bridge drives Z again.
    EXPECT_NE(run->out().find("bus 01 at 10 ns"), std::string::npos) << run->out();
    EXPECT_NE(run->out().find("bus Z1 at 20 ns"), std::string::npos) << run->out();
}

TEST(CallsOverThePipe, EdgesCallAndValuesArrive) {
    if (!haveGhdl())
        GTEST_SKIP() << "GHDL or libtresso-ghdl.so is not there";
    privateRuntimeDirC pipes;
    vindarHostC host;
    ASSERT_TRUE(host.startPipeServer());
    std::atomic<int> calls{0};
    host.host.defineFunction("count", [&](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        const char* names[] = {"q"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "q", zxCreateString(bits8(++calls).c_str()));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    vhdlDesignC sim(counterDesign);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {"-goptions=-pipe -rising clk"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_EQ(calls, 10);  // rising edges at 5, 15 ... 95 ns
    EXPECT_NE(run->out().find(arrivals({{10, 95000}})), std::string::npos) << run->out();
}

}  // namespace
}  // namespace vindar::test
