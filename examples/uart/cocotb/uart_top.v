// uart_top: the UART transmitter and its model's shell side by side, for the cocotb test
// (test_uart.py), which drives clk, rst, data and valid and binds the shell to the Zelmar function uart.
`timescale 1ns / 1ps
module uart_top (
    input clk,
    input rst,
    input [7:0] data,
    input valid,
    output tx_dut,
    output busy_dut,
    output tx_model,
    output busy_model
);
  uart_tx dut (.clk(clk), .rst(rst), .data(data), .valid(valid), .tx(tx_dut), .busy(busy_dut));
  uart_model model (.clk(clk), .rst(rst), .data(data), .valid(valid), .tx(tx_model), .busy(busy_model));
endmodule
