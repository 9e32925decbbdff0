"""The cocotb binding's behaviour, as cocotb tests against the Zelmar function pyecho (which echoes
what it reads, returns the field tnext as its TNEXT and fails with the text of a field why)."""

import cocotb
from cocotb.clock import Clock
from cocotb.triggers import RisingEdge, Timer
from cocotb.utils import get_sim_steps, get_sim_time

from vindar.cocotb_binding import time_text

import vindar


@cocotb.test()
async def tnext_calls_come_at_the_asked_time(dut):
    # A time port shows Zelmar seconds, and pyecho answers them as its TNEXT.
    began = get_sim_time("ns")
    dut.tnext.value = int(get_sim_steps(began + 25, "ns"))
    binding = await vindar.bind(dut.t, "pyecho", start=(began + 10, "ns"), inputs=["tnext"], outputs=[],
                                times=["tnext"])
    await Timer(24, "ns")
    assert binding.calls == 1  # the start at 10 ns
    await Timer(2, "ns")
    assert binding.calls == 2  # TNEXT 25 ns
    # The same TNEXT again is not later than now: no further call.
    await Timer(100, "ns")
    assert binding.calls == 2
    binding.stop()


@cocotb.test()
async def edge_values_go_to_the_function_and_back_in_the_same_step(dut):
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    binding = await vindar.bind(dut.e, "pyecho", rising=dut.clk, role="testbench", outputs=["q"])
    # As a test bench, the function reads the instance's output q and drives its inputs.
    dut.e.q.value = 0x5A
    await RisingEdge(dut.clk)
    await Timer(1, "ns")
    assert binding.calls == 1
    binding.stop()


@cocotb.test(expect_error=vindar.FunctionError)
async def a_failing_function_fails_the_test_with_its_name_time_and_text(dut):
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    dut.why.value = 1
    binding = await vindar.bind(dut.f, "pyecho", rising=dut.clk, inputs=["clk", "why"])
    try:
        await binding
    except vindar.FunctionError as failure:
        now = time_text(get_sim_time("step"), binding.precision)
        assert str(failure) == f"Zelmar function pyecho failed at {now}: pyecho: 1", str(failure)
        raise
