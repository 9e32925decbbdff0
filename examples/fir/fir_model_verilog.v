// fir_model in Verilog: the same reference model without Zelmar, for timing the test bench alone.
//
// Written as the model is, a delay line and a loop, not as the design is.
module fir_model (
    input clk,
    input rst,
    input signed [15:0] x,
    output reg signed [31:0] y
);
  integer c[0:7];
  integer d[0:7];
  integer k, sum;
  initial begin
    c[0] = 3; c[1] = -5; c[2] = 12; c[3] = 29; c[4] = 29; c[5] = 12; c[6] = -5; c[7] = 3;
    for (k = 0; k < 8; k = k + 1) d[k] = 0;
  end
  always @(posedge clk) begin
    if (rst) begin
      for (k = 0; k < 8; k = k + 1) d[k] = 0;
      y <= 0;
    end else begin
      for (k = 7; k > 0; k = k - 1) d[k] = d[k - 1];
      d[0] = x;
      sum = 0;
      for (k = 0; k < 8; k = k + 1) sum = sum + c[k] * d[k];
      y <= sum;
    end
  end
endmodule
