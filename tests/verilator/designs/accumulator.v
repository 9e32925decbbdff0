// A top level with ports and no delays of its own: a C++ main, or a Zelmar function, drives its clock.
module accumulator(input clk, input [7:0] step, output reg [15:0] total);
  initial total = 0;
  always @(posedge clk) total <= total + {8'b0, step};
endmodule
