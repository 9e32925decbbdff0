// gray_tb: checks the Zelmar model gray, bound to the instance model, against the Gray code of every
// 8-bit value. +vindar=OPTIONS names the server (default the pipe).
`timescale 1ns / 1ps

// The converter's place in the test bench: its ports and no body; the Zelmar function plays it.
module gray_model (input [7:0] bin, output reg [7:0] g);
endmodule

module gray_tb;
  reg [7:0] bin = 0;
  wire [7:0] g;
  integer i, mismatches = 0;
  reg [8*256-1:0] options;

  gray_model model (.bin(bin), .g(g));

  initial begin
    if (!$value$plusargs("vindar=%s", options)) options = "-pipe";
    // Called at every change of bin, and once at time 0 for its first value.
    $zelmarcp(model, "gray", {options, " -sensitivity bin -start 0"});
    for (i = 0; i < 256; i = i + 1) begin
      bin = i;
      #1 if (g !== (bin ^ (bin >> 1))) mismatches = mismatches + 1;
    end
    $display("gray: 256 values compared, %0d mismatches", mismatches);
    $finish;
  end
endmodule
