// A shell with a clock input and a driven output, for the ways a run can end early.
`timescale 1ns/1ps
module unit(input clk, output reg [7:0] q);
endmodule
module failures_tb;
  reg clk = 0;
  wire [7:0] q;
  unit u(.clk(clk), .q(q));
  always #5 clk = ~clk;
  initial begin
    #1000000 $display("still running at %0t", $realtime);
    $finish;
  end
endmodule
