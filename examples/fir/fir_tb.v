// fir_tb: drives the FIR filter with random samples and checks each output against the model.
//
// Plusargs: +samples=N (1000), +seed=N (1), +model=NAME (the Zelmar function, fir), +vindar=OPTIONS
// (the binding's transport, "-pipe"), +vcd=FILE (writes a waveform). Compiled with -DVERILOG_MODEL and
// fir_model_verilog.v in place of fir_model.v, the model runs in Verilog and no binding is made; with
// -DOTHER_MODEL nothing is bound either, for a model that drives fir_model from elsewhere (the
// benchmark's cocotb run). Under Verilator, which takes no system task of ours, the generic main binds
// the model from its command line instead (--zelmarcp fir_tb.model fir "-pipe -rising clk").
// Ends with one line: "fir: N samples compared, M mismatches", and the first mismatch's time. A run
// that compared nothing (+samples=0 or below) checked nothing: it ends with a fatal error, exit 1.
`timescale 1ns / 1ps
module fir_tb;
  reg clk = 0;
  reg rst = 1;
  reg signed [15:0] x = 0;
  wire signed [31:0] y_dut, y_model;

  fir dut (.clk(clk), .rst(rst), .x(x), .y(y_dut));
  fir_model model (.clk(clk), .rst(rst), .x(x), .y(y_model));

  integer samples, seed, compared, mismatches;
  time first_mismatch;
  reg signed [31:0] first_dut, first_model;
  reg [8*64-1:0] function_name, options, vcd;

  always #5 clk = ~clk;

  initial begin
    if (!$value$plusargs("samples=%d", samples)) samples = 1000;
    if (!$value$plusargs("seed=%d", seed)) seed = 1;
    if ($value$plusargs("vcd=%s", vcd)) begin
      $dumpfile(vcd);
      $dumpvars(0, fir_tb);
    end
`ifndef VERILOG_MODEL
`ifndef OTHER_MODEL
`ifndef VERILATOR
    if (!$value$plusargs("model=%s", function_name)) function_name = "fir";
    if (!$value$plusargs("vindar=%s", options)) options = "-pipe";
    $zelmarcp(model, function_name, {options, " -rising clk"});
`endif
`endif
`endif
    compared = 0;
    mismatches = 0;
    // Two edges in reset, then one new sample after each rising edge.
    repeat (2) @(negedge clk);
    rst = 0;
    repeat (samples) begin
      x = $random(seed);
      @(negedge clk);
      compared = compared + 1;
      if (y_dut !== y_model) begin
        if (mismatches == 0) begin
          first_mismatch = $time;
          first_dut = y_dut;
          first_model = y_model;
        end
        mismatches = mismatches + 1;
      end
    end
    if (compared == 0) begin
      $display("fir: 0 samples compared, nothing was checked");
      $fatal(1, "fir: +samples=%0d compares no sample", samples);
    end
    if (mismatches == 0)
      $display("fir: %0d samples compared, 0 mismatches", compared);
    else
      $display("fir: %0d samples compared, %0d mismatches, first at %0d ns (design %0d, model %0d)", compared,
               mismatches, first_mismatch, first_dut, first_model);
    $finish;
  end
endmodule
