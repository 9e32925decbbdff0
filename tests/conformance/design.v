// The design that every Verilog binding runs in the conformance test: a clock, a strobe, an input
// pair that the bench sets between edges, on them and just before the strobe, and an output that
// the function drives, shown at each change. f reads y back, so that a change call on f is called
// again by its own values. design.vhd is its VHDL twin.
`timescale 1ns/1ps
module unit(input clk, input s, input [3:0] a, input [3:0] b, input [3:0] f, output reg [3:0] y);
  always @(y) $display("y=%b at %0t", y, $realtime);
endmodule
module conf_tb;
  reg clk = 1'b0, s = 1'b0;
  reg [3:0] a = 4'b0001, b = 4'b0000;
  wire [3:0] y;
  unit u(.clk(clk), .s(s), .a(a), .b(b), .f(y), .y(y));
  always #5 clk = ~clk;
  initial begin
    #12 a = 4'b0011;
    // At the rising edge at 15 ns, in the step's later region: the edge's call does not see it.
    // verilator lint_off INITIALDLY
    #3 b <= 4'b0101;
    // verilator lint_on INITIALDLY
    #7 a = 4'b1xz0;
    // b and then the strobe, in one process and one step.
    #10 b = 4'b1001;
    s = 1'b1;
    #18 $finish;
  end
`ifndef VERILATOR
  // Under Icarus the bench binds when it is given options; a cocotb run binds from Python.
  reg [8*200-1:0] options;
  initial if ($value$plusargs("options=%s", options)) $zelmarcp(u, "conf", options);
`endif
endmodule
