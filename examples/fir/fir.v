// fir: an 8-tap FIR filter, the design under test of the demo co-simulation.
//
// On each rising clock edge the sample x enters the delay line and y becomes the sum of the
// coefficients times the newest eight samples, x included: y[n] = C0*x[n] + C1*x[n-1] + ... + C7*x[n-7].
// A high rst at an edge empties the delay line and clears y.
module fir (
    input clk,
    input rst,
    input signed [15:0] x,
    output reg signed [31:0] y
);
  localparam signed [7:0] C0 = 3, C1 = -5, C2 = 12, C3 = 29, C4 = 29, C5 = 12, C6 = -5, C7 = 3;
  reg signed [15:0] d0, d1, d2, d3, d4, d5, d6;

  always @(posedge clk) begin
    if (rst) begin
      {d0, d1, d2, d3, d4, d5, d6} <= 0;
      y <= 0;
    end else begin
      {d0, d1, d2, d3, d4, d5, d6} <= {x, d0, d1, d2, d3, d4, d5};
      y <= C0 * x + C1 * d0 + C2 * d1 + C3 * d2 + C4 * d3 + C5 * d4 + C6 * d5 + C7 * d6;
    end
  end
endmodule
