# The FIR example's reference model as a cocotb test: the benchmark's peer reference for the Zelmar model.
#
# It plays fir_model in the same test bench (compiled with -DOTHER_MODEL), as the Zelmar function does
# through the binding: at each rising clock edge it takes rst and x as they were at the edge and drives y.
import cocotb
from cocotb.triggers import RisingEdge, ReadWrite

COEFFICIENTS = (3, -5, 12, 29, 29, 12, -5, 3)


@cocotb.test()
async def fir_model(dut):
    model = dut.model
    line = [0] * len(COEFFICIENTS)
    while True:
        await RisingEdge(dut.clk)
        rst = int(model.rst.value)
        x = model.x.value.to_signed()
        await ReadWrite()
        if rst:
            line = [0] * len(COEFFICIENTS)
            model.y.value = 0
        else:
            line = [x] + line[:-1]
            model.y.value = sum(c * d for c, d in zip(COEFFICIENTS, line))
