"""The UART example's check as a cocotb test: random bytes into the transmitter, and its line and busy
flag compared at every falling edge with the reference model, the Zelmar function uart (uart.zex),
bound to the model's shell through Vindar as a component called on the rising clock.

Environment: UART_CYCLES (1000), UART_SEED (1), UART_MODEL (the Zelmar function, uart; uartfault sends
the bits in the wrong order), VINDAR_ADDRESS (HOST:PORT, or "pipe", the default).
"""

import os
import random

import cocotb
from cocotb.clock import Clock
from cocotb.triggers import FallingEdge
from cocotb.utils import get_sim_time

import vindar


@cocotb.test()
async def uart_matches_its_zelmar_model(dut):
    cycles = int(os.environ.get("UART_CYCLES", "1000"))
    rng = random.Random(int(os.environ.get("UART_SEED", "1")))

    dut.rst.value = 1
    dut.data.value = 0
    dut.valid.value = 0
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    await vindar.bind(dut.model, os.environ.get("UART_MODEL", "uart"), rising=dut.clk, outputs=["tx", "busy"])

    for _ in range(2):
        await FallingEdge(dut.clk)
    dut.rst.value = 0
    mismatches, first = 0, None
    for _ in range(cycles):
        dut.data.value = rng.randrange(256)
        dut.valid.value = rng.randrange(2)
        await FallingEdge(dut.clk)
        if (dut.tx_dut.value, dut.busy_dut.value) != (dut.tx_model.value, dut.busy_model.value):
            first = get_sim_time("ns") if first is None else first
            mismatches += 1
    verdict = f"uart: {cycles} cycles compared, {mismatches} mismatches"
    if first is not None:
        verdict += f", first at {first:g} ns"
    dut._log.info(verdict)
    assert mismatches == 0, verdict
