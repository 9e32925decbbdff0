// uart_tx: a UART transmitter, 8 data bits, no parity, one stop bit, each bit PRESCALE clocks long.
// A byte is taken when valid is high at a rising edge while the transmitter is idle (busy low); tx
// goes low for the start bit at once, then sends the data bits, least significant first, then the
// stop bit, and busy falls with the stop bit's end. Idle, tx is high.
module uart_tx #(parameter PRESCALE = 4) (
    input clk,
    input rst,
    input [7:0] data,
    input valid,
    output reg tx,
    output reg busy
);
  reg [9:0] frame;
  reg [3:0] index;
  reg [7:0] count;

  always @(posedge clk) begin
    if (rst) begin
      tx <= 1'b1;
      busy <= 1'b0;
      index <= 0;
      count <= 0;
    end else if (!busy) begin
      if (valid) begin
        frame <= {1'b1, data, 1'b0};
        tx <= 1'b0;
        busy <= 1'b1;
        index <= 0;
        count <= 0;
      end
    end else if (count != PRESCALE - 1) begin
      count <= count + 1;
    end else begin
      count <= 0;
      if (index == 9) begin
        busy <= 1'b0;
        tx <= 1'b1;
      end else begin
        index <= index + 1;
        tx <= frame[index + 1];
      end
    end
  end
endmodule
