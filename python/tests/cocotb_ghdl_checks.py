"""The C engine on GHDL (tresso-ghdl.vpi), as cocotb tests against the Zelmar function pyecho (see
cocotb_binding_checks.py): when its calls come, a failure with the function's name, time and text,
and the ports that GHDL's VPI cannot carry refused with their names."""

import cocotb
from cocotb.clock import Clock
from cocotb.triggers import ReadOnly, ReadWrite, RisingEdge, Timer
from cocotb.utils import get_sim_steps, get_sim_time

from vindar.cocotb_binding import time_text

import vindar


@cocotb.test()
async def calls_come_at_the_start_and_at_each_edge(dut):
    began = get_sim_time("ns")
    binding = await vindar.bind(dut.c, "pyecho", start=(began + 3, "ns"), engine="c")
    await Timer(2, "ns")
    assert binding.calls == 0
    await Timer(2, "ns")
    assert binding.calls == 1  # the start, in its own step
    binding.stop()
    # A start in the step of a bind made in the read-write phase, where GHDL would put a read-write
    # callback off to the next step in which anything happens (here, none before the Timer's).
    await ReadWrite()
    binding = await vindar.bind(dut.c, "pyecho", start=get_sim_steps(get_sim_time("ns"), "ns"), engine="c")
    await Timer(1, "ns")
    assert binding.calls == 1
    binding.stop()
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    dut.a.value = 0x5A
    dut.n.value = -7
    binding = await vindar.bind(dut.c, "pyecho", rising=dut.clk, engine="c")
    for edges in range(1, 4):
        await RisingEdge(dut.clk)
        await ReadOnly()
        assert binding.calls == edges
    binding.stop()


@cocotb.test(expect_error=vindar.FunctionError)
async def a_failing_function_fails_the_test_with_its_name_time_and_text(dut):
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    dut.why.value = 1
    binding = await vindar.bind(dut.f, "pyecho", rising=dut.clk, engine="c")
    try:
        await binding
    except vindar.FunctionError as failure:
        now = time_text(get_sim_time("step"), binding.precision)
        assert str(failure) == f"Zelmar function pyecho failed at {now}: pyecho: 1", str(failure)
        raise


@cocotb.test()
async def ports_that_ghdls_vpi_cannot_carry_are_refused_by_name(dut):
    refusals = [
        (dict(instance=dut.l), "port letter of ghdl_checks_top.l is a VHDL enumeration or character"),
        (dict(instance=dut.b), "bus_line"),
        (dict(instance=dut.c, times=["t"]), "GHDL's VPI tells no time unit of an instance"),
    ]
    for arguments, text in refusals:
        try:
            await vindar.bind(function="pyecho", rising=dut.clk, engine="c", **arguments)
        except vindar.VindarError as refusal:
            assert text in str(refusal), str(refusal)
        else:
            assert False, f"bound {arguments}"
