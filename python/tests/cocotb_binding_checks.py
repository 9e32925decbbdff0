"""The cocotb binding's behaviour, as cocotb tests against the Zelmar function pyecho (which echoes
what it reads, returns the field tnext as its TNEXT and fails with the text of a field why). They run
on both engines ($VINDAR_ENGINE): the C binding takes the port directions from the design, so a check
of what only the Python engine does (every signal both ways) is skipped on the C one."""

import os

import cocotb
from cocotb.clock import Clock
from cocotb.triggers import ReadOnly, RisingEdge, Timer
from cocotb.utils import get_sim_steps, get_sim_time

from vindar.cocotb_binding import time_text

import vindar

ON_C = os.environ.get("VINDAR_ENGINE") == "c"


@cocotb.test()
async def tnext_calls_come_at_the_asked_time(dut):
    # A time port shows Zelmar seconds, and pyecho answers them as its TNEXT.
    began = get_sim_time("ns")
    # The C engine's time ports count the module's time unit (ns), as in tresso.vpi; the Python
    # engine's the simulation precision.
    dut.tnext.value = int(began + 25 if ON_C else get_sim_steps(began + 25, "ns"))
    binding = await vindar.bind(dut.t, "pyecho", start=(began + 10, "ns"), inputs=["tnext"], times=["tnext"])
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


@cocotb.test(skip=ON_C)
async def an_edge_call_sees_the_edge_values_and_writes_back_in_the_same_step(dut):
    """Every signal of e goes both ways, so pyecho answers each with what it read. The test changes a
    right after the edge: the call must have read a as it was at the edge, and its answer must be on
    the signal before the step ends, over the test's own write."""
    dut.e.a.value = 5
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    binding = await vindar.bind(dut.e, "pyecho", rising=dut.clk)
    for _ in range(3):
        await RisingEdge(dut.clk)
        dut.e.a.value = 7
        await ReadOnly()
        assert dut.e.a.value == 5, f"a is {dut.e.a.value} after the edge's call"
    assert binding.calls == 3
    binding.stop()


@cocotb.test()
async def several_triggers_in_one_step_make_one_call(dut):
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    binding = await vindar.bind(dut.e, "pyecho", rising=dut.clk, change=dut.a, inputs=["clk", "a"])
    for value in range(1, 4):
        await RisingEdge(dut.clk)
        dut.a.value = value  # a change in the same step as the edge
        await ReadOnly()
    # The C engine calls again for a change that comes after its call in the same step, and cocotb
    # applies the test's writes after it, in its own read-write callback.
    assert binding.calls == (6 if ON_C else 3)
    # A change between edges is a call of its own, and sees the step's own value.
    await Timer(2, "ns")
    dut.a.value = 42
    await Timer(1, "ns")
    assert binding.calls == (7 if ON_C else 4)
    binding.stop()


@cocotb.test(expect_error=vindar.VindarError)
async def calls_that_never_settle_end_the_binding_with_the_time(dut):
    """pyecho answers toggle with the other of 0 and 1, and each change of toggle asks for a call."""
    binding = await vindar.bind(dut.o, "pyecho", start=(get_sim_time("ns") + 1, "ns"), change=dut.o.toggle)
    try:
        await binding
    except vindar.VindarError as failure:
        now = time_text(get_sim_time("step"), binding.precision)
        assert str(failure) == (f"the calls at {now} do not settle: 1000 rounds of calls in one time step, "
                                "each changing a signal that asks for another"), str(failure)
        assert binding.calls == 1000
        raise


@cocotb.test()
async def weak_and_unknown_values_reach_a_verilog_net_as_its_own_bits(dut):
    """pyecho answers the field weakly with L, H, -, U, W, 0, 1, Z and X: a Verilog net shows them as
    tresso.vpi writes them."""
    binding = await vindar.bind(dut.w, "pyecho", start=(get_sim_time("ns") + 1, "ns"))
    await Timer(2, "ns")
    assert binding.calls == 1
    assert str(dut.w.weakly.value) == "01XXX01ZX", str(dut.w.weakly.value)
    binding.stop()


@cocotb.test(expect_error=vindar.VindarError if ON_C else ())
async def a_refused_binding_raises_from_bind(dut):
    """On the C engine a refusal ends the simulation's session, as it ends a Verilog bench, and the
    session's other bindings end with it: their own wait raises the refusal too."""
    Clock(dut.clk, 10, unit="ns").start(start_high=False)
    first = await vindar.bind(dut.e, "pyecho", rising=dut.clk, inputs=["clk", "a"])
    try:
        await vindar.bind(dut.f, "pyecho", rising=dut.clk, integers=["nosuch"])
    except vindar.VindarError as refusal:
        assert "nosuch" in str(refusal), str(refusal)
    else:
        assert False, "bound with a port that is not there"
    await Timer(20, "ns")
    assert first.calls >= 2
    first.stop()


@cocotb.test(expect_error=vindar.ConnectError)
async def a_server_that_is_not_there_fails_the_binding_with_the_transport(dut):
    with_no_server = "127.0.0.1:1"
    try:
        await vindar.bind(dut.e, "pyecho", rising=dut.clk, transport=with_no_server)
    except vindar.ConnectError as failure:
        assert str(failure).startswith(f"could not connect to Vindar over {with_no_server}: "), str(failure)
        raise


@cocotb.test(expect_error=vindar.ReplyTimeout)
async def a_host_that_stays_busy_fails_the_call_after_the_timeout(dut):
    """pyecho runs busy(0.5) when it reads a field named busy; the binding allows 0.1 s."""
    dut.busy.value = 1
    binding = await vindar.bind(dut.b, "pyecho", start=(get_sim_time("ns") + 1, "ns"), timeout=0.1)
    try:
        await binding
    except vindar.ReplyTimeout as failure:
        now = time_text(get_sim_time("step"), binding.precision)
        assert str(failure).startswith("no reply from Vindar (") and str(failure).endswith(
            f" within 0.1 s while calling pyecho at {now}: the host is busy or hung (timeout)"), str(failure)
        raise


@cocotb.test(expect_error=vindar.ConnectionClosed)
async def a_connection_the_server_ends_fails_the_test_with_where_and_when(dut):
    """pyecho answers garble with a number, which its std_logic port refuses: the server ends the
    connection without a word, and the binding says so with the function and the time."""
    binding = await vindar.bind(dut.g, "pyecho", start=(get_sim_time("ns") + 1, "ns"))
    try:
        await binding
    except vindar.ConnectionClosed as failure:
        now = time_text(get_sim_time("step"), binding.precision)
        text = str(failure)
        assert text.startswith(f"lost the connection to Vindar (127.0.0.1:") and \
            f" while calling pyecho at {now}: " in text and \
            "(the host tells why: " in text, text
        raise
