// A test bench written as for Icarus: the inputs of its instances are variables of the bench, some
// declared with a value, one module counts time in microseconds, and instances sit in a generate
// block and under an escaped name. Under Icarus the bench binds what its plusargs name
// (+bind=dut|s|late|p +function=F +options=O); under Verilator the command line binds.
`timescale 1us/1ns
module slow(input time t_in, output time t_out);
endmodule
`timescale 1ns/1ps
module unit(input clk, input rst, input [3:0] a, output [3:0] y);
  assign y = rst ? 4'b0000 : a;
endmodule
module pad(inout [3:0] io, output [3:0] seen);
  assign seen = io;
endmodule
module bench_tb;
  reg clk = 1'b1;
  reg rst = 1'b0;
  reg [3:0] a = 4'b0011;
  real r = 2.5;
  time t = 7;
  wire [3:0] y;
  // At 35 ns the bench sets b and then raises clkb, in one process: an edge call of late sees b.
  reg clkb = 1'b0;
  reg [3:0] b = 4'b0000;
  initial #35 begin b = 4'b1001; clkb = 1'b1; end
  unit late(.clk(clkb), .rst(), .a(b), .y());
  // An inout on a wire of the bench that nothing else drives.
  wire [3:0] bus;
  pad p(.io(bus), .seen());
  unit dut(.clk(clk), .rst(rst), .a(a), .y(y));
  unit fixed(.clk(clk), .rst(1'b0), .a(a), .y());
  genvar g;
  generate for (g = 0; g < 2; g = g + 1) begin : lane
    unit u(.clk(clk), .rst(), .a(), .y());
  end endgenerate
  unit \odd.name (.clk(clk), .rst(), .a(), .y());
  slow s(.t_in(t), .t_out());
  always #5 clk = ~clk;
  initial begin
    #32 $display("y=%b rst=%b t_out=%0d at %0d", y, dut.rst, s.t_out, $time);
    #6 $finish;
  end
`ifndef VERILATOR
  reg [8*32:1] which, fn;
  reg [8*256:1] options;
  initial
    if ($value$plusargs("bind=%s", which) && $value$plusargs("function=%s", fn) &&
        $value$plusargs("options=%s", options)) begin
      if (which == "dut")
        $zelmartb(dut, fn, options);
      else if (which == "late")
        $zelmarcp(late, fn, options);
      else if (which == "p")
        $zelmartb(p, fn, options);
      else
        $zelmarcp(s, fn, options);
    end
`endif
endmodule
