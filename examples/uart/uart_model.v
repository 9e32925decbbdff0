// uart_model: the reference model's place in the test bench, with the transmitter's ports and no
// body. The test bench binds it to the Zelmar function uart with $zelmarcp, which drives tx and busy.
module uart_model (
    input clk,
    input rst,
    input [7:0] data,
    input valid,
    output reg tx,
    output reg busy
);
endmodule
