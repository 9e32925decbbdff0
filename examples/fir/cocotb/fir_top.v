// fir_top: the FIR filter and the place of its reference model, for the cocotb test (test_fir.py),
// which drives clk, rst and x and binds the model's shell to the Zelmar function fir.
`timescale 1ns / 1ps
module fir_top (
    input clk,
    input rst,
    input signed [15:0] x,
    output signed [31:0] y_dut,
    output signed [31:0] y_model
);
  fir dut (.clk(clk), .rst(rst), .x(x), .y(y_dut));
  fir_model model (.clk(clk), .rst(rst), .x(x), .y(y_model));
endmodule
