// Every port type that an Icarus instance can have crosses tresso.vpi in both directions, with
// 4-state bits, vector directions, time units and inout ports, against a real host and server.
#include <gtest/gtest.h>

#include <mutex>

#include "support/vindar_host.h"
#include "support/port_fields.h"
#include "support/verilog_design.h"

namespace vindar::test {
namespace {

// The test bench binding sees the instance's outputs and drives its inputs; io goes both ways.
// Icarus shows integer and time ports as plain registers, hence -integer and -time.
const char* design = R"(
`timescale 1ns/1ps
module dut(output [7:0] v_out, output s_out, output integer i_out, output real r_out, output time t_out,
           input [0:8] v_in, input s_in, input signed [31:0] i_in, input real r_in, input [63:0] t_in,
           inout [3:0] io);
  assign v_out = 8'b01xz10z1;
  assign s_out = 1'bz;
  assign r_out = 2.25;
  initial begin i_out = -7; t_out = 123; end
endmodule
module tb;
  reg [8*200-1:0] options;
  reg [0:8] v_in;
  reg s_in;
  reg signed [31:0] i_in;
  real r_in;
  reg [63:0] t_in;
  dut d(.v_in(v_in), .s_in(s_in), .i_in(i_in), .r_in(r_in), .t_in(t_in), .io());
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmartb(d, "ports", options);
    #3 $display("v_in=%b s_in=%b i_in=%0d r_in=%0.3f t_in=%0d io=%b", d.v_in, d.s_in, d.i_in, d.r_in, d.t_in, d.io);
    $finish;
  end
endmodule
)";

// What the function saw, filled in under the test's lock and read back after the run. calls also
// picks the slot of io: 0 holds what the port showed before anything drove it, 1 what it showed
// later.
struct seenC {
    std::string v_out, s_out, io[2], portInfoOut, portInfoIn, portInfoInout, types;
    numberC i_out, r_out, t_out;
    int calls = 0;
};

// The binding is made with $zelmartb, so the directions turn round: the instance's outputs arrive
// in prhs[0] and the reply in plhs[0] drives its inputs. io is in both.
TEST(PortValues, EveryTypeCrossesBothWays) {
    if (!haveIcarus())
        GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
    vindarHostC host;
    std::mutex lock;
    seenC seen;
    host.host.defineFunction("ports", [&](int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        // The test body reads seen under this same lock once the run is over.
        std::lock_guard<std::mutex> hold(lock);
        const zxArray* p = prhs[0];
        // The outputs hold still after time 0, so one sample of them, at 1 ns, is enough. Later
        // calls add to io and the count alone.
        if (seen.calls == 0) {
            seen.v_out = fieldText(p, "v_out");
            seen.s_out = fieldText(p, "s_out");
            seen.i_out = fieldNumber(p, "i_out");
            seen.r_out = fieldNumber(p, "r_out");
            seen.t_out = fieldNumber(p, "t_out");
            // The port description is a third argument. If it did not come, the strings taken from
            // it would stay empty and the expectations on them at the end would fail.
            if (nrhs == 3) {
                const zxArray* info = prhs[2];
                seen.portInfoOut = fieldNames(zxGetField(info, 0, "out"));
                seen.portInfoIn = fieldNames(zxGetField(info, 0, "in"));
                seen.portInfoInout = fieldNames(zxGetField(info, 0, "inout"));
                for (const char* name : {"v_out", "s_out", "i_out", "r_out", "t_out"})
                    seen.types += fieldText(zxGetField(zxGetField(info, 0, "out"), 0, name), "type") + " ";
            }
        }
        // Indexed before the count goes up: the first call writes io[0], and every later one
        // io[1].
        seen.io[std::min(seen.calls, 1)] = fieldText(p, "io");
        // Counted before the reply is built, so the first call finds 1 below and asks for 2 ns,
        // while the second finds 2 and answers an empty matrix, which asks for no more.
        ++seen.calls;
        const char* names[] = {"v_in", "s_in", "i_in", "r_in", "t_in", "io"};
        plhs[0] = zxCreateStructMatrix(1, 1, 6, names);
        // Nine characters for the nine bits of [0:8], the leftmost for v_in[0]. U, X, W and -
        // become x, L becomes 0 and H becomes 1, which gives xx01zx01x.
        zxSetField(plhs[0], 0, "v_in", zxCreateString("UX01ZWLH-"));
        zxSetField(plhs[0], 0, "s_in", zxCreateString("H"));
        zxSetField(plhs[0], 0, "i_in", int32Scalar(-123456));
        zxSetField(plhs[0], 0, "r_in", zxCreateDoubleScalar(-0.5));
        zxSetField(plhs[0], 0, "t_in", zxCreateDoubleScalar(4.5e-6));  // seconds: 4500 of the ns unit
        // Comes back to the function at 2 ns as "1100": H and L are folded to 1 and 0 on the way
        // in, and nothing else drives the port.
        zxSetField(plhs[0], 0, "io", zxCreateString("1H0L"));
        // A second call at 2 ns shows what io now holds.
        if (nlhs > 1)
            plhs[1] = seen.calls == 1 ? zxCreateDoubleScalar(2e-9) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const std::uint16_t port = host.startSocketServer();
    // Real ports need the SystemVerilog generation of the language, which -g2012 selects.
    verilogDesignC sim(design, {}, {"-g2012"});
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    // The start at 1 ns leaves time 0 to the initial block that sets i_out and t_out. Both calls,
    // at 1 and 2 ns, are then over before the bench prints at 3 ns.
    auto run = sim.start({"+options=-socket " + std::to_string(port) +
                          " -start 1ns -integer i_out -integer i_in -time t_out -time t_in"});
    ASSERT_EQ(run->finish(), 0) << run->out();

    // Into the simulator: 4-state bits with the strengths Verilog lacks folded, [0:8] read from the
    // left, the time as counts of the instance's 1 ns unit.
    EXPECT_NE(run->out().find("v_in=xx01zx01x s_in=1 i_in=-123456 r_in=-0.500 t_in=4500 io=1100"), std::string::npos)
        << run->out();

    // The wait comes before the lock is taken: a call still in progress needs that lock to finish,
    // and holding it here would keep the connection open.
    EXPECT_TRUE(host.waitConnections(0));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seen.calls, 2);
    // Verilog's x and z reach the function as capital letters, leftmost bit first.
    EXPECT_EQ(seen.v_out, "01XZ10Z1");
    EXPECT_EQ(seen.s_out, "Z");
    EXPECT_EQ(seen.i_out.classId, zxINT32_CLASS);
    EXPECT_EQ(seen.i_out.value, -7);
    EXPECT_EQ(seen.r_out.classId, zxDOUBLE_CLASS);
    // 2.25 is exact in binary, so it can be compared for equality. The time below is 123 counts of
    // 1 ns scaled to seconds, which may round, hence the tolerant comparison there.
    EXPECT_EQ(seen.r_out.value, 2.25);
    EXPECT_EQ(seen.t_out.classId, zxDOUBLE_CLASS);
    EXPECT_DOUBLE_EQ(seen.t_out.value, 123e-9);
    // The bench leaves io open and the first reply is not yet given, so nothing drives it at 1 ns.
    EXPECT_EQ(seen.io[0], "ZZZZ");
    EXPECT_EQ(seen.io[1], "1100");
    // Field names follow the order of the ports in the module header.
    EXPECT_EQ(seen.portInfoOut, "v_out s_out i_out r_out t_out");
    EXPECT_EQ(seen.portInfoIn, "v_in s_in i_in r_in t_in");
    EXPECT_EQ(seen.portInfoInout, "io");
    EXPECT_EQ(seen.types, "std_logic std_logic integer real time ");
}

// An inout port is one driver of its net among others: a model that answers Z releases the bus to
// the bench's driver, and two drivers that disagree make x, as Verilog resolves them.
TEST(PortValues, InoutPortIsOneDriverOfASharedBus) {
    if (!haveIcarus())
        GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
    // Hides the file's own design inside this test. The delays add up so that the bench's driver
    // changes at 1.7, 2.7, 3.7 and 4.7 ns, between two calls, and each print falls after a single
    // change of one side. The unbinding is at 5.7 ns.
    const char* design = R"(
`timescale 1ns/1ps
module transceiver(inout [1:0] io);
endmodule
module tb;
  reg [8*200-1:0] options;
  reg [1:0] drv = 2'b11;
  wire [1:0] bus;
  assign bus = drv;
  transceiver t(.io(bus));
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmarcp(t, "bus", options);
  end
  // The model answers at 1, 2, 3, 4 and 5 ns; the bench's own driver changes between.
  initial begin
    #1.5 $display("1.5 %b", bus);
    #0.2 drv = 2'b0z;
    #0.2 $display("1.9 %b", bus);
    #0.6 $display("2.5 %b", bus);
    #0.2 drv = 2'b01;
    #0.2 $display("2.9 %b", bus);
    #0.6 $display("3.5 %b", bus);
    #0.2 drv = 2'bzz;
    #0.2 $display("3.9 %b", bus);
    #0.6 $display("4.5 %b", bus);
    #0.2 drv = 2'b0z;
    #0.2 $display("4.9 %b", bus);
    #0.6 $display("5.5 %b", bus);
    #0.2 $nozelmartb(t);
    #0.2 $display("5.9 %b", bus);
    $finish;
  end
endmodule
)";
    vindarHostC host;
    std::mutex lock;
    std::vector<std::string> seen;
    host.host.defineFunction("bus", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        // One answer for each call from 1 to 5 ns. At 4 ns, for example, "10" meets a released bus
        // and shows 10; when the bench then drives 0z, the left bit has 0 against 1 and turns x,
        // while the right keeps the model's 0.
        static const char* const answers[] = {"ZZ", "Z1", "ZZ", "10", "1Z"};
        std::lock_guard<std::mutex> hold(lock);
        // Taken before the reply is made, so it is the bus as the previous answer and the bench's
        // latest change left it.
        seen.push_back(fieldText(prhs[0], "io"));
        // Counts from 0, as the current call is already in seen.
        const std::size_t call = seen.size() - 1;
        const char* names[] = {"io"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        // A call past the fifth would repeat the last answer instead of reading beyond the table.
        zxSetField(plhs[0], 0, "io", zxCreateString(answers[call < 5 ? call : 4]));
        // The time asked for is absolute, in seconds: call 0 runs at 1 ns and asks for 2 ns. The
        // fifth asks for 6 ns, but the binding ends at 5.7 ns, so seen holds exactly five entries.
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleScalar(double(call + 2) * 1e-9);
    });
    const std::uint16_t port = host.startSocketServer();
    verilogDesignC sim(design);
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+options=-socket " + std::to_string(port) + " -start 1ns"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    // 1.5: the model releases the bench's 11. 2.5: 0z against Z1. 2.9: the bench drives the value
    // the bus shows already, and 3.5: the model's release leaves it. 4.9: the model's driver holds
    // while the bench's changes, and the two disagree on the left bit. 5.9: the binding has ended,
    // and its driver with it.
    EXPECT_NE(run->out().find("1.5 11\n1.9 0z\n2.5 01\n2.9 01\n3.5 01\n3.9 zz\n4.5 10\n4.9 x0\n5.5 xz\n5.9 0z\n"),
              std::string::npos)
        << run->out();
    EXPECT_TRUE(host.waitConnections(0));
    std::lock_guard<std::mutex> hold(lock);
    // The function sees the bus as it is resolved, its own driver included.
    EXPECT_EQ(seen, (std::vector<std::string>{"11", "0Z", "01", "ZZ", "X0"}));
}

// An open-drain line: the model's 0 beats the bench's pull-up, its Z leaves the line to it, and
// against the bench's strong 0 its 1 makes x.
TEST(PortValues, InoutDriverIsStrongerThanAPullUp) {
    if (!haveIcarus())
        GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
    // The pull-up is the weak driver and hold the strong one. hold stays z until 2.7 ns, so the
    // first two prints show the model against the pull-up alone, and the later ones the model
    // against a strong 0.
    const char* design = R"(
`timescale 1ns/1ps
module open_drain(inout sda);
endmodule
module tb;
  reg [8*200-1:0] options;
  reg hold = 1'bz;
  wire sda;
  pullup(sda);
  assign sda = hold;
  open_drain m(.sda(sda));
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmarcp(m, "line", options);
  end
  initial begin
    #1.5 $display("1.5 %b", sda);
    #1 $display("2.5 %b", sda);
    #0.2 hold = 0;
    #0.2 $display("2.9 %b", sda);
    #0.6 $display("3.5 %b", sda);
    #1 $display("4.5 %b", sda);
    $finish;
  end
endmodule
)";
    vindarHostC host;
    std::mutex lock;
    int calls = 0;
    host.host.defineFunction("line", [&](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        // For the calls at 1, 2, 3 and 4 ns. The last 0 agrees with the bench's 0, which shows
        // that the x of 3.5 ns clears once the two drivers agree again.
        static const char* const answers[] = {"0", "Z", "1", "0"};
        std::lock_guard<std::mutex> hold(lock);
        // Counts from 0, so that it indexes answers and gives the next time as call + 2 ns.
        const int call = calls++;
        const char* names[] = {"sda"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(plhs[0], 0, "sda", zxCreateString(answers[call < 4 ? call : 3]));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleScalar(double(call + 2) * 1e-9);
    });
    const std::uint16_t port = host.startSocketServer();
    verilogDesignC sim(design);
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    auto run = sim.start({"+options=-socket " + std::to_string(port) + " -start 1ns"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_NE(run->out().find("1.5 0\n2.5 1\n2.9 0\n3.5 x\n4.5 0\n"), std::string::npos) << run->out();
    EXPECT_TRUE(host.waitConnections(0));
}

// What the function drives into the instance's inputs reaches the logic inside, a sum wider than its
// terms included. An input that the bench leaves open is refused instead: the compiler has folded it
// into that logic as a constant z, and no value written into it later gets there.
TEST(PortValues, DrivenInputsReachTheLogicInside) {
    if (!haveIcarus())
        GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
    // One source for both cases: without OPEN the inputs hang on regs that nothing in the bench
    // assigns, with OPEN they are left unconnected.
    const char* design = R"(
`timescale 1ns/1ps
module adder(input [3:0] a, input b0, input [3:0] b, output [4:0] s, output t);
  assign s = a + b;
  assign t = ~b0;
endmodule
module tb;
  reg [8*200-1:0] options;
`ifdef OPEN
  adder dut(.a(), .b0(), .b(), .s(), .t());
`else
  reg [3:0] a, b;
  reg b0;
  adder dut(.a(a), .b0(b0), .b(b), .s(), .t());
`endif
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmartb(dut, "add", options);
    #1.5 $display("a=%b b0=%b b=%b s=%b t=%b", dut.a, dut.b0, dut.b, dut.s, dut.t);
    #1 $display("a=%b b0=%b b=%b s=%b t=%b", dut.a, dut.b0, dut.b, dut.s, dut.t);
    $finish;
  end
endmodule
)";
    vindarHostC host;
    std::mutex lock;
    std::vector<std::string> seen;
    host.host.defineFunction("add", [&](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
        std::lock_guard<std::mutex> hold(lock);
        // The sum as it stood before this reply. The first call sees x throughout, as the regs
        // have no value yet; the second sees what the first drove, 3 + 4 = 00111 and ~1 = 0.
        seen.push_back(fieldText(prhs[0], "s") + " " + fieldText(prhs[0], "t"));
        const bool first = seen.size() == 1;
        const char* names[] = {"a", "b0", "b"};
        plhs[0] = zxCreateStructMatrix(1, 1, 3, names);
        // The second pair is 8 + 9 = 17, or 10001, which needs the fifth bit of s. A sum cut to
        // the four bits of its terms would show 00001.
        zxSetField(plhs[0], 0, "a", zxCreateString(first ? "0011" : "1000"));
        zxSetField(plhs[0], 0, "b0", zxCreateString(first ? "1" : "0"));
        zxSetField(plhs[0], 0, "b", zxCreateString(first ? "0100" : "1001"));
        if (nlhs > 1)
            plhs[1] = first ? zxCreateDoubleScalar(2e-9) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const std::uint16_t port = host.startSocketServer();
    // Both runs use the same server and the same options, so the wiring of the inputs is what
    // differs between them.
    const std::string options = "+options=-socket " + std::to_string(port) + " -start 1ns";
    {
        // The inner block ends the first run's hold on the lock before the second run starts; a
        // call made while it was held would wait for it.
        verilogDesignC sim(design);
        ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
        auto run = sim.start({options});
        ASSERT_EQ(run->finish(), 0) << run->out();
        EXPECT_NE(run->out().find("a=0011 b0=1 b=0100 s=00111 t=0\na=1000 b0=0 b=1001 s=10001 t=1\n"),
                  std::string::npos)
            << run->out();
        EXPECT_TRUE(host.waitConnections(0));
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(seen, (std::vector<std::string>{"XXXXX X", "00111 0"}));
    }
    verilogDesignC open(design, {}, {"-DOPEN"});
    ASSERT_TRUE(open.compiled()) << open.compileOutput();
    auto run = open.start({options});
    // The same exit code that a bad option gives, unlike 1 for an error in the function and 2 for
    // a lost connection.
    EXPECT_EQ(run->finish(), 3) << run->out();
    EXPECT_NE(run->out().find("tresso: tb.dut cannot be bound to add: input tb.dut.a is left open: Icarus compiles an input that nothing drives "
                              "as a constant, so the logic inside would never see what the function drives; "
                              "connect it to a reg of the test bench\n"),
              std::string::npos)
        << run->out();
    std::lock_guard<std::mutex> hold(lock);
    // Still the two entries of the first run: the binding was refused before the function was
    // called.
    EXPECT_EQ(seen.size(), 2u);
}

// SystemVerilog's 2-state and integer types, a packed struct and unpacked arrays, as the function
// reads them (one instance's outputs, which fill themselves) and as it drives them (another's).
const char* systemVerilogDesign = R"(
`timescale 1ns/1ps
typedef struct packed { logic [3:0] hi; bit [2:0] lo; } pair_t;
module sv_types #(parameter FILL = 0) (output bit b1, output bit [3:0] b4, output int i, output byte y,
    output shortint si, output longint li, output pair_t p, output logic [3:0] mem [0:2],
    output int ia [1:0], output real ra [0:1], input [1:0] ina [0:1]);
  if (FILL) begin : fill
    assign ra[0] = 0.5;
    assign ra[1] = -1.5;
    initial begin
      b1 = 1; b4 = 4'b1010; i = -5; y = -2; si = 300; li = 64'h8000_0000_0000_0001; p = {4'b01xz, 3'b101};
      mem[0] = 4'b0001; mem[1] = 4'bxz10; mem[2] = 4'b1111; ia[1] = 7; ia[0] = -8;
    end
  end
endmodule
module tb;
  reg [8*200-1:0] options;
  wire [1:0] ina [0:1];
  reg [1:0] ina0, ina1;
  assign ina[0] = ina0;
  assign ina[1] = ina1;
  sv_types #(.FILL(1)) r(.ina(ina));
  sv_types w();
  initial begin
    if (!$value$plusargs("options=%s", options)) options = "";
    $zelmartb(r, "read", options);
    $zelmarcp(w, "drive", options);
    #2 $display("b1=%b b4=%b i=%0d y=%0d si=%0d li=%h p=%b mem=%b,%b,%b ia=%0d,%0d ra=%0.2f,%0.2f", w.b1, w.b4,
                w.i, w.y, w.si, w.li, w.p, w.mem[0], w.mem[1], w.mem[2], w.ia[1], w.ia[0], w.ra[0], w.ra[1]);
    $display("r.ina=%b,%b", r.ina[0], r.ina[1]);
    $finish;
  end
endmodule
)";

// Fills a char array in column order, the way Zelmar stores it, so consecutive pieces of the text
// become columns. With dims {4, 3}, "1000ZX010011" gives the columns 1000, ZX01 and 0011. The text
// is to be as long as the product of the dims.
zxArray* charArray(std::initializer_list<zwSize> dims, const std::string& text) {
    std::vector<zwSize> d(dims);
    zxArray* a = zxCreateCharArray(zwSize(d.size()), d.data());
    for (std::size_t i = 0; i < text.size(); ++i)
        static_cast<zxChar*>(zxGetData(a))[i] = zxChar(text[i]);
    return a;
}

// Two bindings in one run: read is bound to r, whose outputs fill themselves, and drive to w,
// whose outputs it sets. Both answer an empty next time, so each function is called once, at 1 ns.
TEST(PortValues, SystemVerilogTypesAndArraysCrossBothWays) {
    if (!haveIcarus())
        GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
    // Serves as the list of fields to read and as the field names of the struct that drive
    // returns. The expected lists at the end follow this order.
    static const char* const names[] = {"b1", "b4", "i", "y", "si", "li", "p", "mem", "ia", "ra"};
    vindarHostC host;
    std::mutex lock;
    std::vector<std::string> seen, described;
    host.host.defineFunction("read", [&](int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        std::lock_guard<std::mutex> hold(lock);
        for (const char* name : names) {
            seen.push_back(fieldShown(prhs[0], name));
            if (nrhs == 3) {
                // The description is looked up under "out" because the names are the instance's
                // outputs, even though the function receives them.
                const zxArray* port = zxGetField(zxGetField(prhs[2], 0, "out"), 0, name);
                described.push_back(fieldText(port, "type") + " " + fieldShown(port, "size"));
            }
        }
        const char* driven[] = {"ina"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, driven);
        // Two columns, "10" for ina[0] and "Z1" for ina[1].
        zxSetField(plhs[0], 0, "ina", charArray({2, 2}, "10Z1"));
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    // Takes no lock, as it touches nothing that the test body or the other function changes.
    host.host.defineFunction("drive", [&](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        plhs[0] = zxCreateStructMatrix(1, 1, 10, const_cast<const char**>(names));
        zxSetField(plhs[0], 0, "b1", zxCreateString("H"));
        zxSetField(plhs[0], 0, "b4", zxCreateString("X1Z1"));  // a 2-state variable takes 0 for x and z
        zxSetField(plhs[0], 0, "i", int32Scalar(-123456));
        // Eight bits for a signed byte: 10000001 reads as -127. The sixteen bits for si below are
        // 256 + 45 = 301.
        zxSetField(plhs[0], 0, "y", zxCreateString("10000001"));
        zxSetField(plhs[0], 0, "si", zxCreateString("0000000100101101"));
        // Two bits, 61 zeros and a 1 make 64 characters, 4000000000000001 in hex. A double has too
        // few digits for that value, so a lost last bit would show here.
        zxSetField(plhs[0], 0, "li", zxCreateString(("01" + std::string(61, '0') + "1").c_str()));
        // The packed struct crosses as one vector, first member leftmost: 1XZ0 for hi and 011 for
        // lo.
        zxSetField(plhs[0], 0, "p", zxCreateString("1XZ0011"));
        zxSetField(plhs[0], 0, "mem", charArray({4, 3}, "1000ZX010011"));
        zxArray* ia = zxCreateNumericMatrix(2, 1, zxINT32_CLASS, zxREAL);
        // Elements go from the left of the declared range. ia is [1:0], so the first one, 9, lands
        // in ia[1] and -10 in ia[0].
        static_cast<std::int32_t*>(zxGetData(ia))[0] = 9;
        static_cast<std::int32_t*>(zxGetData(ia))[1] = -10;
        zxSetField(plhs[0], 0, "ia", ia);
        // A row here, although the function reads ra as a 2x1 column: the driven array may have
        // the other orientation.
        zxArray* ra = zxCreateDoubleMatrix(1, 2, zxREAL);
        static_cast<double*>(zxGetData(ra))[0] = 2.5;
        static_cast<double*>(zxGetData(ra))[1] = -3.25;
        zxSetField(plhs[0], 0, "ra", ra);
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const std::uint16_t port = host.startSocketServer();
    verilogDesignC sim(systemVerilogDesign, {}, {"-g2012"});
    ASSERT_TRUE(sim.compiled()) << sim.compileOutput();
    // Both bindings get these options, and both instances have a port ia. The calls at 1 ns come
    // before the bench prints at 2 ns.
    auto run = sim.start({"+options=-socket " + std::to_string(port) + " -start 1ns -integer ia"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    EXPECT_NE(run->out().find("b1=1 b4=0101 i=-123456 y=-127 si=301 li=4000000000000001 p=1xz0011 "
                              "mem=1000,zx01,0011 ia=9,-10 ra=2.50,-3.25\n"),
              std::string::npos)
        << run->out();
    EXPECT_NE(run->out().find("r.ina=10,z1\n"), std::string::npos) << run->out();
    EXPECT_TRUE(host.waitConnections(0));
    std::lock_guard<std::mutex> hold(lock);
    // A vector is a column of its bits, an array of vectors one column per element, leftmost first.
    EXPECT_EQ(seen, (std::vector<std::string>{"char 1x1 1", "char 4x1 1010", "int32 1x1 -5", "char 8x1 11111110",
                                              "char 16x1 0000000100101100", "char 64x1 1" + std::string(62, '0') + "1",
                                              "char 7x1 01XZ101", "char 4x3 0001XZ101111", "int32 2x1 7 -8",
                                              "double 2x1 0.5 -1.5"}));
    // The size is empty for a scalar, the width for a vector, and width then count for an array of
    // vectors. Integer and real arrays give the count alone. byte, shortint and longint are
    // described as vectors of 8, 16 and 64 bits, while int is an integer.
    EXPECT_EQ(described, (std::vector<std::string>{
                             "std_logic double 1x0", "std_logic double 1x1 4", "integer double 1x0",
                             "std_logic double 1x1 8", "std_logic double 1x1 16", "std_logic double 1x1 64",
                             "std_logic double 1x1 7", "std_logic double 1x2 4 3", "integer double 1x1 2",
                             "real double 1x1 2"}));
}

}  // namespace
}  // namespace vindar::test
