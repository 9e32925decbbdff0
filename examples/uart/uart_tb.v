// uart_tb: drives the UART transmitter with random bytes and checks its line and busy flag against
// the model at every falling edge.
//
// Plusargs: +cycles=N (1000), +seed=N (1), +model=NAME (the Zelmar function, uart), +vindar=OPTIONS
// (the binding's transport, "-pipe"). With -DOTHER_MODEL nothing is bound, for a model that drives
// uart_model from elsewhere (the benchmark's cocotb runs). Ends with one line: "uart: N cycles
// compared, M mismatches", and the first mismatch's time.
`timescale 1ns / 1ps
module uart_tb;
  reg clk = 0;
  reg rst = 1;
  reg [7:0] data = 0;
  reg valid = 0;
  wire tx_dut, busy_dut, tx_model, busy_model;

  uart_tx dut (.clk(clk), .rst(rst), .data(data), .valid(valid), .tx(tx_dut), .busy(busy_dut));
  uart_model model (.clk(clk), .rst(rst), .data(data), .valid(valid), .tx(tx_model), .busy(busy_model));

  integer cycles, seed, compared, mismatches;
  time first_mismatch;
  reg [8*64-1:0] function_name, options;

  always #5 clk = ~clk;

  initial begin
    if (!$value$plusargs("cycles=%d", cycles)) cycles = 1000;
    if (!$value$plusargs("seed=%d", seed)) seed = 1;
`ifndef OTHER_MODEL
    if (!$value$plusargs("model=%s", function_name)) function_name = "uart";
    if (!$value$plusargs("vindar=%s", options)) options = "-pipe";
    $zelmarcp(model, function_name, {options, " -rising clk"});
`endif
    compared = 0;
    mismatches = 0;
    repeat (2) @(negedge clk);
    rst = 0;
    repeat (cycles) begin
      data = $random(seed);
      valid = $random(seed);
      @(negedge clk);
      compared = compared + 1;
      if (tx_dut !== tx_model || busy_dut !== busy_model) begin
        if (mismatches == 0) first_mismatch = $time;
        mismatches = mismatches + 1;
      end
    end
    if (mismatches == 0)
      $display("uart: %0d cycles compared, 0 mismatches", compared);
    else
      $display("uart: %0d cycles compared, %0d mismatches, first at %0d ns", compared, mismatches, first_mismatch);
    $finish;
  end
endmodule
