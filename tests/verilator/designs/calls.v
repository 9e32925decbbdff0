// When the generic main calls: a counter whose value the function drives (shown as it arrives), and a
// register whose value a test bench binding samples at the clock edge that also changes it.
`timescale 1ns/1ps
module counter(output reg [7:0] q, input clk, input en);
  always @(q) $display("q=%0d at %0t", q, $realtime);
endmodule
module ticker(input clk, output reg [7:0] r);
  initial r = 0;
  always @(posedge clk) r <= r + 1;
endmodule
module calls_tb;
  reg clk = 0, en = 0;
  wire [7:0] q, r;
  counter c(.q(q), .clk(clk), .en(en));
  ticker t(.clk(clk), .r(r));
  always #5 clk = ~clk;
  initial begin
    #12 en = 1;
    #10 en = 0;
    #78 $display("end at %0t", $realtime);
    $finish;
  end
endmodule
