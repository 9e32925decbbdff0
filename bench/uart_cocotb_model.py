# The UART example's reference model as a cocotb test: the benchmark's pure-Python row for the UART
# bench (examples/uart/uart_tb.v compiled with -DOTHER_MODEL), the same check as the Zelmar function
# uart makes through the binding: at each rising edge it takes rst, data and valid as they were at
# the edge and drives tx and busy.
import cocotb
from cocotb.triggers import ReadWrite, RisingEdge

PRESCALE = 4


@cocotb.test()
async def uart_model(dut):
    model = dut.model
    busy, tx, frame, index, count = False, 1, 0, 0, 0
    while True:
        await RisingEdge(dut.clk)
        rst, valid, data = str(model.rst.value), str(model.valid.value), model.data.value
        await ReadWrite()
        if rst == "1":
            busy, tx, index, count = False, 1, 0, 0
        elif not busy:
            if valid == "1":
                frame, tx, busy, index, count = (1 << 9) | (int(data) << 1), 0, True, 0, 0
        elif count != PRESCALE - 1:
            count += 1
        else:
            count = 0
            if index == 9:
                busy, tx = False, 1
            else:
                index += 1
                tx = (frame >> index) & 1
        model.tx.value = tx
        model.busy.value = int(busy)
