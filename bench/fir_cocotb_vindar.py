# The FIR example's reference model in Zelmar, bound from a cocotb test through vindar.bind: the
# benchmark's row for the cocotb binding, in the same test bench as the other rows (-DOTHER_MODEL).
#
# The Zelmar function fir plays fir_model as tresso.vpi's $zelmarcp does; the server is named by
# VINDAR_ADDRESS (HOST:PORT or "pipe"). The test bench ends the run with $finish.
import cocotb
from cocotb.triggers import Timer

import vindar


@cocotb.test()
async def fir_model_in_zelmar(dut):
    await vindar.bind(dut.model, "fir", rising=dut.clk, outputs=["y"])
    while True:
        await Timer(1, "ms")
