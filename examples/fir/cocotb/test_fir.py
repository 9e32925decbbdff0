"""The FIR example's check as a cocotb test: random samples into the filter, and its output compared at
every falling edge with the reference model, the Zelmar function fir (fir.zex), bound to the model's
shell through Vindar as a component called on the rising clock.

Environment: FIR_SAMPLES (1000), FIR_SEED (1), FIR_MODEL (the Zelmar function, fir; firfault has one
coefficient wrong), VINDAR_ADDRESS (HOST:PORT, or "pipe", the default).
"""

import os
import random

import cocotb
from cocotb.clock import Clock
from cocotb.triggers import FallingEdge
from cocotb.utils import get_sim_time

import vindar


@cocotb.test()
async def fir_matches_its_zelmar_model(dut):
    samples = int(os.environ.get("FIR_SAMPLES", "1000"))
    rng = random.Random(int(os.environ.get("FIR_SEED", "1")))
    model = os.environ.get("FIR_MODEL", "fir")

    dut.rst.value = 1
    dut.x.value = 0
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    await vindar.bind(dut.model, model, rising=dut.clk, outputs=["y"])

    # Two edges in reset, then one new sample after each falling edge.
    for _ in range(2):
        await FallingEdge(dut.clk)
    dut.rst.value = 0
    mismatches, first = 0, None
    for _ in range(samples):
        dut.x.value = rng.randrange(-32768, 32768)
        await FallingEdge(dut.clk)
        design, reference = dut.y_dut.value, dut.y_model.value
        if design != reference:
            if first is None:
                first = (get_sim_time("ns"), design.to_signed(), reference.to_signed())
            mismatches += 1
    verdict = f"fir: {samples} samples compared, {mismatches} mismatches"
    if first is not None:
        verdict += f", first at {first[0]:g} ns (design {first[1]}, model {first[2]})"
    dut._log.info(verdict)
    assert mismatches == 0, verdict
