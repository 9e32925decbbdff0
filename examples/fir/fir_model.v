// fir_model: the reference model's place in the test bench, with the filter's ports and no body.
//
// The test bench binds it to the Zelmar function fir with $zelmarcp, so the function plays it: it
// receives clk, rst and x and drives y.
module fir_model (
    input clk,
    input rst,
    input signed [15:0] x,
    output reg signed [31:0] y
);
endmodule
