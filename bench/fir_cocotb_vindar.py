# A Zelmar model bound from a cocotb test through vindar.bind: the benchmark's rows for the cocotb
# binding, in the same test bench as the other rows (compiled with -DOTHER_MODEL).
#
# The Zelmar function (VINDAR_BENCH_FUNCTION, fir) plays the bench's instance model as tresso.vpi's
# $zelmarcp does, driving the outputs named in VINDAR_BENCH_OUTPUTS (y); the server is named by
# VINDAR_ADDRESS (HOST:PORT or "pipe") and the engine by VINDAR_ENGINE. The test bench ends the run
# with $finish.
import os

import cocotb
from cocotb.triggers import Timer

import vindar


@cocotb.test()
async def fir_model_in_zelmar(dut):
    outputs = os.environ.get("VINDAR_BENCH_OUTPUTS", "y").split(",")
    await vindar.bind(dut.model, os.environ.get("VINDAR_BENCH_FUNCTION", "fir"), rising=dut.clk, outputs=outputs)
    while True:
        await Timer(1, "ms")
