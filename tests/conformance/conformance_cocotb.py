"""The conformance test's cocotb column: binds conf_tb.u to the test's function "conf" with vindar.bind
as the environment says (CONF_RISING and CONF_CHANGE name a signal of u, CONF_START a time in ps) and
lets the bench run until just before its own end at 50 ns."""

import os

import cocotb
from cocotb.triggers import Timer

import vindar


@cocotb.test()
async def conformance(dut):
    unit = dut.u

    def signal(variable):
        # A name inside u, or the top's own name.
        name = os.environ.get(variable)
        if not name:
            return None
        return dut if name == dut._name else getattr(unit, name)

    start = os.environ.get("CONF_START")
    await vindar.bind(unit, "conf", outputs=["y"], rising=signal("CONF_RISING"), change=signal("CONF_CHANGE"),
                      start=(int(start), "ps") if start else None)
    await Timer(49, "ns")
