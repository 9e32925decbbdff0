// How libtresso-ghdl.so ends a simulation it cannot go on with: a Zelmar error, a value the port's
// subtype cannot hold, a server that stops mid-run or is not there, a host that dies, a bad option or
// a bridge used wrongly. Each gives a clear message and its own exit code, and none may hang (every
// run has a hard time limit).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>

#include "support/vhdl_design.h"
#include "support/private_runtime_dir.h"
#include "support/socket_pair.h"
#include "support/vindar_host.h"
#include "support/zelmar_process.h"
#include "support/port_fields.h"

namespace vindar::test {
namespace {

// Each test runs a small VHDL design as a child process and judges it by exit code and printed
// text. The fixture keeps a host inside the test process, starts its server and analyses this
// design; a test sets the fixture's fields, which the function reads at each call, and then starts
// the run. Code 1 stands for a failed call, 2 for a connection that is lost or cannot be made, 3
// for a bad option or bridge. After 1 ms the bench prints "still running" and stops its clock, so
// that text in the output means a failure did not end the run.
const char* design = R"(
library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity unit is
  generic (options : string := "");
  port (clk : in std_logic; q : out std_logic_vector(7 downto 0); n : out integer range 0 to 15; r : out real;
        w : out integer_vector(0 to 2); rv : out real_vector(0 to 1));
end entity;
architecture zelmar of unit is
  signal z : zelmar_link := zelmarcp(unit'path_name, "model", options);
begin
  zelmar_reads(z, "clk", clk);
  zelmar_drives(z, "q", q);
  zelmar_drives(z, "n", n, n'subtype'left, n'subtype'right);
  zelmar_drives(z, "r", r);
  zelmar_drives(z, "w", w, 0, 15);
  zelmar_drives(z, "rv", rv);
end architecture;

library ieee; use ieee.std_logic_1164.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal clk : std_logic := '0';
  signal q : std_logic_vector(7 downto 0);
  signal n : integer range 0 to 15;
  signal r : real;
  signal w : integer_vector(0 to 2);
  signal rv : real_vector(0 to 1);
  signal running : boolean := true;
begin
  u : entity work.unit generic map (options) port map (clk, q, n, r, w, rv);
  clk <= not clk after 5 ns when running;
  process begin
    wait for 1 ms;
    report "still running at " & time'image(now);
    running <= false;
    wait;
  end process;
end architecture;
)";

// GoogleTest makes a new fixture object for each test, so fields set by one test do not reach the
// next. Within one test they last over its runs: calls goes on counting through a loop of cases.
class Failures : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs and has to ask
        // for it.
        if (!haveGhdl())
            GTEST_SKIP() << "GHDL or libtresso-ghdl.so is not there";
        // The function captures the fixture, not its values: a test changes what the model returns
        // by setting a field before it starts a run.
        host.host.defineFunction("model", [this](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
            const int call = ++calls;
            // Calls count from 1, so failAt = 3 lets two calls through and puts "sample 3" into
            // the error text.
            if (failAt != 0 && call >= failAt)
                zexErrMsgIdAndTxt("model:range", "sample %d is out of range", call);
            // The stop is asked for while the simulation waits for this very call's answer; ==
            // asks for it once.
            if (stopAt != 0 && call == stopAt)
                zexEvalString("vindar('stop')");
            // The 4 below must match this list. Port q is driven by the design too, but gets no
            // field here.
            const char* names[] = {"n", "r", "w", "rv"};
            plhs[0] = zxCreateStructMatrix(1, 1, 4, names);
            zxSetField(plhs[0], 0, "n", int32Scalar(n));
            zxSetField(plhs[0], 0, "r", zxCreateDoubleScalar(r));
            // The arrays' last elements are the ones a test makes bad.
            zxArray* ws = zxCreateNumericMatrix(3, 1, zxINT32_CLASS, zxREAL);
            // Three int32 values fill the 3-by-1 array exactly; memcpy checks nothing, so both
            // sizes must change together with the port's length.
            const std::int32_t wValues[] = {1, 2, wLast};
            std::memcpy(zxGetData(ws), wValues, sizeof wValues);
            zxSetField(plhs[0], 0, "w", ws);
            zxArray* rs = zxCreateDoubleMatrix(2, 1, zxREAL);
            // Index 1 is the last of the two elements of rv; the first stays as the array was
            // created.
            static_cast<double*>(zxGetData(rs))[1] = rvLast;
            zxSetField(plhs[0], 0, "rv", rs);
            // The second output may be written only if the caller asks for it. Empty names no time
            // for a further call, so the triggers alone decide.
            if (nlhs > 1)
                plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
        });
        // The port is known only from here on, and socket() builds the options from it.
        port = host.startSocketServer();
        // Analysed once here; start() can then run the same design several times with other
        // options.
        sim = std::make_unique<vhdlDesignC>(design);
        // A fatal failure in SetUp keeps the test body from running, so no run is started on a
        // design that was not analysed.
        ASSERT_TRUE(sim->analysed()) << sim->analyseOutput();
    }
    // However the run ended, the server must be left without its connection.
    void TearDown() override {
        // After a skip no server was started, and there is nothing to wait for.
        if (!IsSkipped()) {
            // Polled, because the server may notice the end of a connection a little after the
            // simulator has exited.
            EXPECT_TRUE(waitUntil([&] { return host.connections() <= 0; }));  // -1: the server is gone
        }
    }
    // The failure texts name the server as address and port, so the tests can build both from the
    // same number.
    std::string socket() const { return "-socket 127.0.0.1:" + std::to_string(port); }
    // The options travel as the generic of tb, which hands them on to unit and so to zelmarcp.
    std::unique_ptr<processC> start(const std::string& options) { return sim->start("tb", {"-goptions=" + options}); }

    vindarHostC host;
    std::uint16_t port = 0;
    std::unique_ptr<vhdlDesignC> sim;
    // Counts over all runs of one test. It is atomic since the function may run on another thread
    // than the test body that reads it.
    std::atomic<int> calls{0};
    // First call that raises an error, counted from 1; 0 means none does.
    int failAt = 0;
    // The call that stops the server, counted from 1; 0 means none does.
    int stopAt = 0;
    // The defaults of the four values fit their ports (n and w take 0 to 15), so a test that
    // leaves them alone gets no range failure.
    std::int32_t n = 3;
    double r = 0.5;
    std::int32_t wLast = 3;
    double rvLast = 0.5;
};

TEST_F(Failures, ZelmarErrorEndsTheRunWithItsText) {
    failAt = 3;
    auto run = start(socket() + " -rising clk");
    EXPECT_EQ(run->finish(), 1) << run->out();
    // The third rising edge is at 25 ns.
    EXPECT_NE(run->out().find("tresso: Zelmar function model failed at 25 ns: sample 3 is out of range\n"),
              std::string::npos)
        << run->out();
    // A run that merely printed the error and went on would reach the report at 1 ms.
    EXPECT_EQ(run->out().find("still running"), std::string::npos) << run->out();
    // Exactly three: no later edge reached the function. A run to 1 ms would have made 100000
    // calls, one every 10 ns.
    EXPECT_EQ(calls, 3);
}

// Each case spoils one value and keeps the other three good, so the failure can come only from the
// port its message names.
TEST_F(Failures, ValueTheSubtypeCannotHoldFailsTheCall) {
    // GHDL itself would stop the run with a range error of its own at the assignment.
    struct caseC {
        std::int32_t n;
        double r;
        std::int32_t wLast;
        double rvLast;
        std::string message;
    };
    // Division by zero in floating point gives infinity, a value a double holds but a VHDL real
    // does not.
    const double inf = 1.0 / 0.0;
    // 16 and -1 lie one step beyond either end of 0 to 15, the nearest values that must fail. The
    // time is 5 ns, the first rising edge, because the very first call returns the bad value.
    const caseC cases[] = {
        {16, 0.5, 3, 0.5,
         "tresso: Zelmar function model failed at 5 ns: port n cannot hold 16, outside its range 0 to 15\n"},
        {-1, 0.5, 3, 0.5, "port n cannot hold -1, outside its range 0 to 15"},
        {3, inf, 3, 0.5, "tresso: Zelmar function model failed at 5 ns: port r cannot hold inf, which is no VHDL real"},
        // One element of an array is enough.
        {3, 0.5, 16, 0.5, "tresso: Zelmar function model failed at 5 ns: port w cannot hold 16, outside its range 0 to 15\n"},
        {3, 0.5, 3, -inf, "tresso: Zelmar function model failed at 5 ns: port rv cannot hold -inf, which is no VHDL real"},
    };
    for (const caseC& c : cases) {
        n = c.n;
        r = c.r;
        wLast = c.wLast;
        rvLast = c.rvLast;
        auto run = start(socket() + " -rising clk");
        // The same code as for an error raised by the function, although here the function
        // returned normally and its result was refused.
        EXPECT_EQ(run->finish(), 1) << run->out();
        EXPECT_NE(run->out().find(c.message), std::string::npos) << run->out();
        EXPECT_EQ(run->out().find("still running"), std::string::npos) << run->out();
        // The next case writes plain fields that the function reads, so the last run's connection
        // must be gone first.
        ASSERT_TRUE(waitUntil([&] { return host.connections() == 0; }));
    }
}

TEST_F(Failures, ServerStoppingMidRunEndsTheSimulation) {
    // The model stops the server inside its twentieth call, as a user's script may.
    stopAt = 20;
    auto run = start(socket() + " -rising clk");
    // Code 2 tells a lost connection from a failed call, which gives 1.
    EXPECT_EQ(run->finish(std::chrono::seconds(30)), 2) << run->out();
    // The twentieth rising edge is at 195 ns (5 + 19 x 10), but the compared text stops before the
    // time, so the test does not depend on when the loss is noticed.
    EXPECT_NE(run->out().find("tresso: lost the connection to Vindar (127.0.0.1:" + std::to_string(port) +
                              ") while calling model at "),
              std::string::npos)
        << run->out();
    EXPECT_EQ(run->out().find("still running"), std::string::npos) << run->out();
}

TEST_F(Failures, NoServerListeningIsAClearFailure) {
    std::uint16_t nobody = 0;
    {
        // The number is read while the listener is open; the end of this block destroys it, before
        // the run starts.
        listenerC closed;  // a port that was free a moment ago and is closed again
        nobody = closed.port();
    }
    // Written out here because socket() would lead to the fixture's own server, which is up all
    // the while.
    auto run = start("-socket 127.0.0.1:" + std::to_string(nobody) + " -rising clk");
    EXPECT_EQ(run->finish(), 2) << run->out();
    // What follows the last colon, the reason for the refusal, is not compared.
    EXPECT_NE(run->out().find("tresso: could not connect to Vindar over 127.0.0.1:" + std::to_string(nobody) + ": "),
              std::string::npos)
        << run->out();
    // The fixture's server was listening and still got no call.
    EXPECT_EQ(calls, 0);
}

TEST_F(Failures, BadOptionsEndTheRunBeforeAnyCall) {
    struct caseC {
        std::string options;  // {socket} stands for this test's server
        std::string message;
    };
    // The first case has no trigger either, yet the unknown option is what gets reported. A port
    // may be given by its short name or in full: tb.u.n is reported as port n.
    const caseC cases[] = {
        {"-bogus", "bad option: unknown option '-bogus'"},
        {"-socket 0 -rising clk", "bad option: -socket 0: the port must be 1 to 65535"},
        {"{socket} -rising", "bad option: -rising needs a value"},
        {"{socket} -start 5parsecs", "bad option: -start 5parsecs: the unit must be one of"},
        {"{socket} -rising nosuch", "bad option: no signal nosuch in tb.u nor by that full name"},
        {"{socket}", "bad option: give at least one of -rising, -falling, -sensitivity and -start"},
        {"{socket} -rising q", "bad option: -rising q: port q is driven by the function; a trigger must be a port it reads"},
        {"{socket} -sensitivity tb.u.n", "port n is driven by the function"},
        {"{socket} -rising clk -falling n", "bad option: -falling n: port n is driven by the function"},
    };
    for (const caseC& c : cases) {
        std::string options = c.options;
        // The port is known only at run time, hence the placeholder; 8 is the length of {socket}.
        // Cases without it must skip the replacement, as replace() throws on npos.
        if (const auto at = options.find("{socket}"); at != std::string::npos)
            options.replace(at, 8, socket());
        auto run = start(options);
        EXPECT_EQ(run->finish(), 3) << options << "\n" << run->out();
        // Checked on its own, because the messages in the cases leave out this prefix.
        EXPECT_NE(run->out().find("tresso: "), std::string::npos) << options << "\n" << run->out();
        EXPECT_NE(run->out().find(c.message), std::string::npos) << options << "\n" << run->out();
        EXPECT_EQ(run->out().find("still running"), std::string::npos) << run->out();
    }
    // The count runs over all cases, so a single call in one of them would show here.
    EXPECT_EQ(calls, 0);
}

// Bridges and bindings used wrongly in the VHDL: each is refused with what is wrong, before any call.
TEST_F(Failures, MisusedBridgesEndTheRunBeforeAnyCall) {
    struct caseC {
        const char* name;
        std::string architecture;  // of an entity with ports clk (std_logic), s (an enumeration), k (integer)
        std::string message;
    };
    // Each text begins among the architecture's declarations and brings its own "begin", then its
    // bridges. No instance u exists in tb; the binding only needs the name. "CLK" and "clk" are
    // one port, since VHDL names ignore case, and the missing label is for position 0 because only
    // position 1 gets one.
    const caseC cases[] = {
        {"a link not made by a binding",
         "signal z : zelmar_link := 7; begin zelmar_reads(z, \"clk\", clk);",
         "tresso: bad use: the link given to the bridge of clk was not made by zelmartb or zelmarcp"},
        {"an enumeration without labels",
         "signal z : zelmar_link := zelmartb(tb'path_name & \"u\", \"model\", \"{socket} -rising clk\");"
         "signal p : integer := 0; begin zelmar_reads(z, \"clk\", clk); zelmar_reads_enum(z, \"s\", p);",
         "tresso: tb.u cannot be bound to model: port s is an enumeration without labels (give them with zelmar_label)"},
        {"a label missing",
         "signal z : zelmar_link := zelmartb(tb'path_name & \"u\", \"model\", \"{socket} -rising clk\");"
         "signal p : integer := 0; begin zelmar_reads(z, \"clk\", clk); zelmar_reads_enum(z, \"s\", p);"
         "zelmar_label(z, \"s\", 1, \"b\");",
         "port s has no label for position 0 (give one zelmar_label for each literal of its type)"},
        {"a label for no port",
         "signal z : zelmar_link := zelmartb(tb'path_name & \"u\", \"model\", \"{socket} -rising clk\");"
         "begin zelmar_reads(z, \"clk\", clk); zelmar_label(z, \"nosuch\", 0, \"a\");",
         "tresso: bad use: zelmar_label names nosuch, which no zelmar_reads_enum or zelmar_drives_enum of tb.u carries"},
        {"two bridges for one port",
         "signal z : zelmar_link := zelmartb(tb'path_name & \"u\", \"model\", \"{socket} -rising clk\");"
         "begin zelmar_reads(z, \"clk\", clk); zelmar_reads(z, \"CLK\", clk);",
         "tresso: bad use: port clk of tb.u has two bridges"},
        {"a binding without bridges",
         "signal z : zelmar_link := zelmartb(tb'path_name & \"u\", \"model\", \"{socket} -start 1ns\");"
         "signal y : zelmar_link := zelmartb(tb'path_name & \"v\", \"model\", \"{socket} -start 1ns\");"
         "begin zelmar_reads(y, \"clk\", clk);",
         "tresso: tb.u cannot be bound to model: no bridge carries a port of it"},
        {"the one binding without bridges",
         "signal z : zelmar_link := zelmartb(tb'path_name & \"u\", \"model\", \"{socket} -start 1ns\");"
         "begin",
         "tresso: tb.u cannot be bound to model: no bridge carries a port of it"},
        {"a copy of the link",
         "signal z : zelmar_link := zelmartb(tb'path_name & \"u\", \"model\", \"{socket} -rising clk\");"
         "signal y : zelmar_link; begin y <= z; zelmar_reads(z, \"clk\", clk);",
         "tresso: bad use: the link of the binding of tb.u (tb.z) is copied to tb.y; hand the bridges the link "
         "itself"},
        {"an integer trigger with edges",
         "signal z : zelmar_link := zelmartb(tb'path_name & \"u\", \"model\", \"{socket} -rising k\");"
         "begin zelmar_reads(z, \"k\", k);",
         "tresso: tb.u cannot be bound to model: bad option: -rising k: only std_logic, bit and boolean signals have edges (-sensitivity k calls at "
         "each change)"},
        {"no instance name",
         "signal z : zelmar_link := zelmartb(\"::\", \"model\", \"{socket} -rising clk\");"
         "begin zelmar_reads(z, \"clk\", clk);",
         "tresso: bad use: zelmartb and zelmarcp need the instance's name ('path_name), not '::'"},
        {"no instance name and no bridge",
         "signal z : zelmar_link := zelmartb(\"\", \"model\", \"{socket} -start 1ns\"); begin",
         "tresso: bad use: zelmartb and zelmarcp need the instance's name ('path_name), not ''"},
    };
    for (const caseC& c : cases) {
        std::string architecture = c.architecture;
        // The first case has no placeholder and must skip the replacement.
        if (const auto at = architecture.find("{socket}"); at != std::string::npos)
            architecture.replace(at, 8, socket());
        // The clock stops at 100 ns, so a misuse that went unnoticed would let the run end by
        // itself and fail on the exit code.
        const std::string text = R"(
library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity tb is end entity;
architecture a of tb is
  type abc is (a, b, c);
  signal clk : std_logic := '0';
  signal k : integer := 0;
)" + architecture + R"(
  clk <= not clk after 5 ns when now < 100 ns;
end architecture;
)";
        // The mistake is in the VHDL text itself, so each case needs its own analysis; the
        // fixture's design is not used.
        vhdlDesignC misuse(text);
        // The misuses are legal VHDL: analysis has to accept them, and only the run can refuse
        // them.
        ASSERT_TRUE(misuse.analysed()) << c.name << "\n" << misuse.analyseOutput();
        auto run = misuse.start("tb");
        EXPECT_EQ(run->finish(), 3) << c.name << "\n" << run->out();
        EXPECT_NE(run->out().find(c.message), std::string::npos) << c.name << "\n" << run->out();
    }
    EXPECT_EQ(calls, 0);
}

// The Icarus binding loaded into GHDL could never be called: it says so instead of ending with 0.
TEST(FailuresOfTheWrongBinding, IcarusModuleInGhdlIsRefused) {
    // No fixture here: the test needs neither a host nor a server, but it does need the Icarus
    // module as a file.
    if (!haveGhdl() || !std::filesystem::exists(binDir + "/tresso.vpi"))
        GTEST_SKIP() << "GHDL, libtresso-ghdl.so or tresso.vpi is not there";
    // The design uses nothing of the tresso package, so the refusal can come only from the module
    // loaded with --vpi.
    vhdlDesignC sim(R"(
entity plain is end entity;
architecture a of plain is begin
  process begin wait for 10 ns; report "ran to its end"; wait; end process;
end architecture;
)");
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("plain", {"--vpi=" + binDir + "/tresso.vpi"});
    EXPECT_EQ(run->finish(), 3) << run->out();
    EXPECT_NE(run->out().find("tresso: bad use: tresso.vpi binds through Verilog system tasks, which VHDL cannot "
                              "call; in GHDL, bind with the VHDL package tresso.zelmar"),
              std::string::npos)
        << run->out();
    // The process would report at 10 ns, so the refusal came before that.
    EXPECT_EQ(run->out().find("ran to its end"), std::string::npos) << run->out();
}

TEST(FailuresOverThePipe, HostDyingMidRunEndsTheSimulation) {
    if (!haveGhdl())
        GTEST_SKIP() << "GHDL or libtresso-ghdl.so is not there";
    // Made before the host and, as the earlier local, destroyed after it.
    privateRuntimeDirC pipes;
    // The host is a process of its own, unlike the fixture's, so that it can be killed without
    // ending the test.
    processC host({binDir + "/zelmar", "-e", "vindar()"});
    // A simulation started earlier could find no pipe to connect to.
    ASSERT_TRUE(host.readUntil("is running")) << host.out();
    const std::string dir = sourceDir + "/examples/detector/";
    // VHDL needs a unit analysed before those that use it, so keep the files in this order.
    vhdlDesignC sim("", {dir + "detector_types.vhd", dir + "detector.vhd", dir + "detector_model.vhd",
                         dir + "detector_tb.vhd"});
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    // So many cycles keep the simulation calling long after the host is killed; a short run could
    // end with 0 first.
    auto run = sim.start("detector_tb", {"-gvindar=-pipe", "-gcycles=100000000"});
    // Killing the host before the connection stands would test a failed connect, which also ends
    // with 2 but with another text.
    ASSERT_TRUE(awaitOneConnection(host)) << host.out() << run->out();
    // The host goes away at once, as when it crashes or is killed: the pipe closes under the call.
    host.signal(SIGKILL);
    EXPECT_EQ(run->finish(std::chrono::seconds(30)), 2) << run->out();
    // The compared text stops before the time, since the moment of the kill is not fixed.
    EXPECT_NE(run->out().find("tresso: lost the connection to Vindar (the pipe) while calling detector at "),
              std::string::npos)
        << run->out();
}

}  // namespace
}  // namespace vindar::test
