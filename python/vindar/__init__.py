"""vindar: the Python client of the Vindar co-simulation server, and its cocotb binding.

    client = vindar.connect("127.0.0.1:4449")      # or vindar.connect_pipe()
    a = client.std_logic("/tb/dut/a", 8)
    b = client.std_logic("/tb/dut/b", 8)
    s = client.std_logic("/tb/dut/sum", 9)
    add = client.function("vadd", reads=[a, b], drives=[s])
    reply = client.call(add, 10, {a: "00000011", b: 5})
    reply[s], reply.status

From a cocotb test: `await vindar.bind(dut.model, "fir", rising=dut.clk)` (see vindar.cocotb_binding).
"""

from .client import Client, Function, Reply, Status, connect, connect_pipe
from .errors import (ConnectError, ConnectionClosed, FunctionError, HandshakeError, PortValueError,
                     ProtocolError, ReplyTimeout, VindarError)
from .ports import (CharLiteralPort, EnumPort, IntegerPort, Port, RealPort, StdLogicPort, TimePort)
from .wire import PIPE_NAME

__all__ = [
    "Client", "Function", "Reply", "Status", "connect", "connect_pipe", "bind", "Binding",
    "ConnectError", "ConnectionClosed", "FunctionError", "HandshakeError", "PortValueError", "ProtocolError",
    "ReplyTimeout", "VindarError", "CharLiteralPort", "EnumPort", "IntegerPort", "Port", "RealPort",
    "StdLogicPort", "TimePort", "PIPE_NAME",
]


def bind(*args, **kwargs):
    """Binds an HDL instance to a Zelmar function from a cocotb test; see vindar.cocotb_binding.bind.
    Imported on first use, so that the client works where cocotb is not installed."""
    from .cocotb_binding import bind as _bind

    return _bind(*args, **kwargs)


def __getattr__(name):
    if name == "Binding":
        from .cocotb_binding import Binding

        return Binding
    raise AttributeError(f"module 'vindar' has no attribute {name!r}")
