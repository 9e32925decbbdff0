// A shell with a clock input and a driven output, for the ways a run can end early.
`timescale 1ns/1ps
module unit(input clk, output reg [7:0] q);
endmodule
// A port of a type the binding does not carry.
module named(input string name);
endmodule
module failures_tb;
  reg clk = 0;
  wire [7:0] q;
  reg [1:0] m [0:1];
  unit u(.clk(clk), .q(q));
  named n(.name());
  always #5 clk = ~clk;
  initial begin
    #1000000 $display("still running at %0t", $realtime);
    $finish;
  end
endmodule
