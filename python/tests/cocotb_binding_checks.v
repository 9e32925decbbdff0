// The design of the cocotb binding's checks (cocotb_binding_checks.py): shells that the Zelmar
// function pyecho plays, which answers each signal it reads with the same value.
`timescale 1ns / 1ps
module timed (input [63:0] tnext);
endmodule

module failing (input clk, input why);
endmodule

module echoing (input clk, input [7:0] a, output [7:0] q);
endmodule

module busy_shell (input busy);
endmodule

module garbling (inout garble);
endmodule

module weak_shell (inout [8:0] weakly);
endmodule

module toggling (inout toggle);
endmodule

module checks_top;
  reg clk = 0;
  reg why = 0;
  reg [7:0] a = 0;
  wire [7:0] q;
  reg [63:0] tnext = 0;
  timed t (.tnext(tnext));
  failing f (.clk(clk), .why(why));
  echoing e (.clk(clk), .a(a), .q(q));
  reg busy = 0;
  busy_shell b (.busy(busy));
  wire garble;
  garbling g (.garble(garble));
  wire toggle;
  toggling o (.toggle(toggle));
  wire [8:0] weakly;
  weak_shell w (.weakly(weakly));
endmodule
