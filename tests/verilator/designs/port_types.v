// Every kind of port a Verilated instance can have, bound as the test bench of dut: the function sees
// the outputs and drives the inputs; io goes both ways. Integer and time declarations are told by the
// port description; i_in and t_in are plain vectors, carried as numbers by -integer and -time. The m
// and n ports are unpacked arrays of vectors and of integers.
`timescale 1ns/1ps
module dut(output [7:0] v_out, output s_out, output integer i_out, output real r_out, output time t_out,
           output [69:0] w_out,
           input [0:8] v_in, input s_in, input signed [31:0] i_in, input real r_in, input [63:0] t_in,
           input [69:0] w_in, inout [3:0] io,
           output [7:0] m_out [0:2], output integer n_out [1:0], input [3:0] m_in [1:0], input integer n_in [0:2]);
  // A function's arguments have directions too, and are no ports.
  function [7:0] reversed(input [7:0] v);
    reversed = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  endfunction
  assign v_out = reversed(8'b10010110);
  assign s_out = 1'b1;
  assign r_out = 2.25;
  assign w_out = {6'b100110, 64'h0123456789abcdef};
  assign m_out[0] = 8'h01;
  assign m_out[1] = 8'h80;
  assign m_out[2] = 8'hc3;
  initial begin i_out = -7; t_out = 123; n_out[1] = 11; n_out[0] = -12; end
endmodule
module port_types_tb;
  dut d(.v_in(), .s_in(), .i_in(), .r_in(), .t_in(), .w_in(), .io(), .m_out(), .n_out(), .m_in(), .n_in());
  initial begin
    #3 $display("v_in=%b s_in=%b i_in=%0d r_in=%0.3f t_in=%0d w_in=%h io=%b", d.v_in, d.s_in, d.i_in, d.r_in,
                d.t_in, d.w_in, d.io);
    $display("m_in=%b,%b n_in=%0d,%0d,%0d", d.m_in[1], d.m_in[0], d.n_in[0], d.n_in[1], d.n_in[2]);
    $finish;
  end
endmodule
