// mac_tb: checks the Zelmar model mac, bound to the instance model, against the multiply-accumulate
// it should compute. +vindar=OPTIONS names the server (default the pipe), +cycles=N the length,
// +seed=N the stimulus.
`timescale 1ns / 1ps

// The model's place in the test bench: its ports and no body; the Zelmar function plays it.
module mac_model (input clk, input rst, input [7:0] a, input [7:0] b, output reg [31:0] acc);
endmodule

module mac_tb;
  reg clk = 0, rst = 1;
  reg [7:0] a = 0, b = 0;
  wire [31:0] acc;
  reg [31:0] expected = 0;
  integer cycles, seed, compared = 0, mismatches = 0;
  reg [8*256-1:0] options;

  mac_model model (.clk(clk), .rst(rst), .a(a), .b(b), .acc(acc));

  always #5 clk = ~clk;

  initial begin
    if (!$value$plusargs("cycles=%d", cycles)) cycles = 200;
    if (!$value$plusargs("seed=%d", seed)) seed = 1;
    if (!$value$plusargs("vindar=%s", options)) options = "-pipe";
`ifndef VERILATOR
    // Verilator takes no system task of ours: its generic main binds the model from its command line.
    $zelmarcp(model, "mac", {options, " -rising clk"});
`endif
    repeat (2) @(negedge clk);
    rst = 0;
    repeat (cycles) begin
      a = $random(seed);
      b = $random(seed);
      @(posedge clk) expected = expected + a * b;
      @(negedge clk);
      compared = compared + 1;
      if (acc !== expected) mismatches = mismatches + 1;
    end
    $display("mac: %0d cycles compared, %0d mismatches", compared, mismatches);
    $finish;
  end
endmodule
