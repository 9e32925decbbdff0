"""The cocotb binding: from a cocotb test, bind an HDL instance to a Zelmar function, as its test bench
or as a component, called on clock edges, on signal changes and at the times the function asks for.

    binding = await vindar.bind(dut.model, "fir", rising=dut.clk, outputs=["y"])

`bind` connects (once per simulation; later bindings share the connection), registers the instance's
signals and the function, starts the binding's own task and returns; the task then runs for the rest
of the test (binding.stop() ends it). It follows the Icarus binding tresso.vpi in everything a user
sees: when calls are made, what they sample, and how a failure is reported (function, simulation
time, text); a failure raises in the binding's task, which fails the running test. Where the
simulator has its C binding loaded (tresso.vpi, tresso-ghdl.vpi: vindar.native), the binding is
handed to it and runs without Python; otherwise it runs here, as described below.

Every call is made in the read-write phase of its time step and the returned values are written at
once, so they are applied in that same step:
- an edge keeps the values as they were at the edge itself, the way a flip-flop samples;
- a change, the start and a TNEXT call see the values as they are in the read-write phase;
- several triggers in one step make one call; a trigger that the call's own values change, the
  signal it wrote or one the design drives from it (an output wired back to an input), is another
  call in that step, and calls that keep asking for more end the binding after 1000 rounds;
- TNEXT (the function's second output) is an absolute time; the latest reply decides.
"""

import os

import cocotb
from cocotb.handle import (EnumObject, IntegerObject, LogicArrayObject, LogicObject, RealObject,
                           ValueObjectBase)

try:  # Icarus shows some vectors (signed ones) as packed objects, the sibling of LogicArrayObject.
    from cocotb.handle import _LogicArrayObjectBase as _Vector
except ImportError:  # pragma: no cover
    _Vector = LogicArrayObject
from cocotb.triggers import FallingEdge, First, ReadWrite, RisingEdge, Timer, ValueChange
from cocotb.utils import get_sim_steps, get_sim_time

from . import client as _client
from .client import time_text
from .errors import ConnectError, ConnectionClosed, FunctionError, ReplyTimeout, VindarError

COMPONENT = "component"
TESTBENCH = "testbench"

# Calls that keep asking for more calls in one time step (a function that drives a signal it is
# triggered by, with a new value each time) would hold the simulation at that moment for ever.
MAX_CALLS_PER_STEP = 1000


class _Session:
    """The simulator's one connection, shared by all its bindings."""

    def __init__(self):
        self.client = None
        self.transport = None
        self.bindings = []

    def open(self, transport):
        if self.client is not None and not self.client.closed:
            if transport is not None and transport != self.transport:
                raise VindarError(f"The simulation is connected to Vindar over {self.transport}; a binding "
                                  f"may not name another transport ({transport})")
            return self.client
        transport = transport or os.environ.get("VINDAR_ADDRESS") or "pipe"
        where = "the pipe" if transport == "pipe" else transport
        try:
            if transport == "pipe":
                # The server serves one simulator at a time and takes the next within moments.
                self.client = _client.connect_pipe(wait=10.0)
            else:
                self.client = _client.connect(transport)
        except ConnectError as failure:
            raise ConnectError(f"could not connect to Vindar over {where}: {failure}") from None
        self.transport = transport
        return self.client

    def release(self, binding):
        if binding in self.bindings:
            self.bindings.remove(binding)
        if not self.bindings and self.client is not None:
            # The last binding says goodbye, so the server ends the connection cleanly.
            self.client.close()
            self.client = None
            self.transport = None


_session = _Session()


class _Signal:
    """One bound signal: its handle, its Vindar port and how its value is read and written."""

    def __init__(self, handle, port, read, write):
        self.handle, self.port, self.read, self.write = handle, port, read, write
        self.sent = None  # the last payload the server has seen, so unchanged values are not sent again


def _vector_number(handle, signed: bool) -> int:
    """A vector's value as a number, its x and z bits read as 0 (as tresso.vpi reads them)."""
    bits = str(handle.value).translate(_AS_BITS)
    value = int(bits, 2) if bits else 0
    if signed and bits and bits[0] == "1":
        value -= 1 << len(bits)
    return value


_AS_BITS = str.maketrans("UXZWLH-", "0000010")
# A Verilog net holds 0, 1, x and z only, and Icarus aborts on any other character written to it: the
# weak and unknown std_logic values map as tresso.vpi maps them. VHDL signals take all nine.
_TO_VERILOG = str.maketrans("LHUW-lhuw", "01XXX01XX")


def _logic_writer(handle):
    if _vhdl():
        return lambda v: setattr(handle, "value", v)
    return lambda v: setattr(handle, "value", v.translate(_TO_VERILOG))


def _vhdl() -> bool:
    name = (cocotb.SIM_NAME or "").lower()
    return "ghdl" in name or "nvc" in name


def _register(client, handle, path, name, integers, times, labels, precision):
    """The port for one signal, by its cocotb type (and the user's word for the ambiguous ones)."""
    if name in labels:
        port = client.enum(path, labels[name])
        if isinstance(handle, _Vector):
            read = lambda: _vector_number(handle, False)  # noqa: E731
        else:
            read = lambda: int(handle.value)  # noqa: E731
        # Labels come back; the signal holds their index.
        return port, read, lambda label: setattr(handle, "value", port._index[label])
    if name in integers:
        if not isinstance(handle, (_Vector, IntegerObject)) or len(handle) != 32:
            raise VindarError(f"{path}: only a 32-bit signal can be carried as an integer")
        port = client.integer(path)
        if isinstance(handle, IntegerObject):
            return port, lambda: int(handle.value), lambda v: setattr(handle, "value", v)
        return port, lambda: _vector_number(handle, True), lambda v: setattr(handle, "value", v & 0xFFFFFFFF)
    if name in times:
        if not isinstance(handle, _Vector) or len(handle) != 64:
            raise VindarError(f"{path}: only a 64-bit signal can be carried as a time")
        port = client.time(path, precision)
        return (port, lambda: _vector_number(handle, True),
                lambda v: setattr(handle, "value", v & ((1 << 64) - 1)))
    if isinstance(handle, LogicObject):
        port = client.std_logic(path)
    elif isinstance(handle, _Vector):
        port = client.std_logic(path, len(handle))
    elif isinstance(handle, (IntegerObject, EnumObject)):
        port = client.integer(path)
        return port, lambda: int(handle.value), lambda v: setattr(handle, "value", v)
    elif isinstance(handle, RealObject):
        port = client.real(path)
        return port, lambda: float(handle.value), lambda v: setattr(handle, "value", v)
    else:
        raise VindarError(f"{path}: a {type(handle).__name__} cannot be carried to Zelmar")
    return port, lambda: str(handle.value), _logic_writer(handle)


def _signals_of(instance):
    """The instance's own signals, in the order the simulator lists them; sub-instances are left out."""
    found = []
    for handle in instance:
        if isinstance(handle, ValueObjectBase):
            found.append(handle)
    return found


def _bind_natively(lib, instance, function, rising, falling, change, start, role, integers, times, transport,
                   timeout):
    """The binding as tresso.vpi's options, handed to it."""
    from . import native

    transport = transport or os.environ.get("VINDAR_ADDRESS") or "pipe"
    words = ["-pipe"] if transport == "pipe" else ["-socket", transport]
    for option, signals in (("-rising", rising), ("-falling", falling), ("-sensitivity", change)):
        for signal in _trigger_list(signals):
            words += [option, signal._path]
    if start is not None:
        words += ["-start", str(int(start))]
    words += [word for name in integers for word in ("-integer", name)]
    words += [word for name in times for word in ("-time", name)]
    if timeout is not None:
        words += ["-timeout", repr(float(timeout))]
    binding = native.NativeBinding(lib, instance, function, cocotb.simulator.get_precision(), timeout)
    binding.start(role == COMPONENT, " ".join(words))
    binding.task = cocotb.start_soon(binding._watch())
    return binding


def _trigger_list(value):
    if value is None:
        return []
    return list(value) if isinstance(value, (list, tuple)) else [value]


class Binding:
    """A bound instance. stop() ends the binding (the connection closes with the last one)."""

    def __init__(self, instance, function, client, signals, reads, drives, triggers, start, precision, timeout):
        self.instance = instance
        self.function_name = function
        self.client = client
        self._signals = signals
        self._reads = reads
        self._by_port = {s.port: s for s in drives}
        self._edges = triggers
        self._start = start
        self.precision = precision
        self.timeout = timeout
        self.calls = 0
        self._changed = False  # whether the latest call's values changed a signal
        self.task = None
        self._function = None
        self._stopped = False

    def _send_values(self):
        for signal in self._reads:
            value = signal.read()
            payload = signal.port.encode(value)
            if payload != signal.sent:
                self.client.send(signal.port, value)
                signal.sent = payload

    def _call(self, now, sampled):
        if not sampled:
            self._send_values()
        try:
            reply = self.client.call(self._function, now, timeout=self.timeout)
        except ReplyTimeout:
            raise ReplyTimeout(f"no reply from Vindar ({self.client.where}) within {self.timeout:g} s while "
                               f"calling {self.function_name} at {time_text(now, self.precision)}: the host is "
                               "busy or hung (timeout)") from None
        except ConnectionClosed as failure:
            raise ConnectionClosed(f"lost the connection to Vindar ({self.client.where}) while calling "
                                   f"{self.function_name} at {time_text(now, self.precision)}: {failure} (the "
                                   "host tells why: vindar('status') there)") from None
        if not reply.ok:
            raise FunctionError(f"Zelmar function {self.function_name} failed at {time_text(now, self.precision)}: "
                                f"{reply.error}", self.function_name, reply.error)
        changed = False
        for port, value in reply.values.items():
            signal = self._by_port[port]
            payload = port.encode(value)
            # Only a value other than the one the signal holds can fire a trigger.
            changed = changed or port.encode(signal.read()) != payload
            signal.write(value)
            # What the function gave the port is what the server now holds for it.
            signal.sent = payload if signal in self._reads else signal.sent
        self._changed = changed
        self.calls += 1
        return reply.next_time

    async def _run(self):
        next_time = None
        last_call = None
        calls_in_step = 0
        start = self._start
        try:
            while True:
                now = get_sim_time("step")
                waits = [trigger for trigger, _ in self._edges]
                timed = None
                if start is not None and start >= now:
                    timed = start
                if next_time is not None and next_time > now and (timed is None or next_time < timed):
                    timed = next_time
                if timed is not None:
                    waits.append(Timer(timed - now, "step") if timed > now else ReadWrite())
                if not waits:
                    return
                # A lone trigger is awaited as it is: First costs a task per trigger and wait.
                fired = await (waits[0] if len(waits) == 1 else First(*waits))
                if self._stopped:
                    return
                now = get_sim_time("step")
                if timed is not None and now >= timed:
                    if start is not None and now >= start:
                        start = None
                    if next_time is not None and now >= next_time:
                        next_time = None
                is_edge = any(fired is trigger and edge for trigger, edge in self._edges)
                if is_edge:
                    # An edge keeps the values as they were at the edge itself.
                    self._send_values()
                if not isinstance(fired, ReadWrite):
                    await ReadWrite()
                if self._stopped:
                    return
                if last_call == now:
                    # The test's own writes in this step were applied before the step's call, at the
                    # start of the read-write phase, and the changes they make go with that call. The
                    # call's own writes land at once, but the design carries them on to other signals
                    # later in the step (an output wired back to an input of the instance changes
                    # after the call): a trigger that fires after a call that changed a value may be
                    # one of them, and asks for another call, as under tresso.vpi.
                    if not self._changed:
                        continue
                else:
                    last_call, calls_in_step = now, 0
                calls_in_step += 1
                if calls_in_step > MAX_CALLS_PER_STEP:
                    raise VindarError(f"the calls at {time_text(now, self.precision)} do not settle: "
                                      f"{MAX_CALLS_PER_STEP} rounds of calls in one time step, each changing a "
                                      "signal that asks for another")
                answered = self._call(now, sampled=is_edge)
                # The latest reply decides: a new time replaces the one to come, none cancels it.
                next_time = answered if answered is not None and answered > now else None
        finally:
            _session.release(self)

    def stop(self):
        """Ends the binding: it makes no further call, and the connection closes when no binding is
        left. Its task ends when it next wakes."""
        self._stopped = True
        _session.release(self)

    def __await__(self):
        return self.task.__await__()


async def bind(instance, function: str, *, rising=None, falling=None, change=None, start=None,
               role: str = COMPONENT, inputs=None, outputs=None, integers=(), times=(), labels=None,
               transport=None, timeout=None, engine=None) -> Binding:
    """Binds instance (the DUT or any sub-instance) to the Zelmar function `function`.

    role: "component" (the function plays the instance: its inputs go to the function, which drives
    its outputs) or "testbench" (the instance's outputs go to the function, which drives its inputs).
    inputs, outputs: the names of the instance's input and output ports; cocotb cannot tell a port's
    direction, so name one list (the other holds the rest of the instance's signals) or both (only
    those are bound). With neither, every signal of the instance goes both ways (the function's port
    information shows them all as inout).
    rising, falling, change: a signal or a list of them; a call at each rising edge, falling edge or
    change. start: a first call at that time (steps, or a (value, unit) pair such as (10, "ns")).
    integers, times: names of 32- and 64-bit vectors to carry as integer and time ports;
    labels: {name: [label, ...]} for enumerations.
    transport: "HOST:PORT" for TCP or "pipe"; by default $VINDAR_ADDRESS, else the pipe.
    timeout: seconds a call may wait for its reply before the binding fails with ReplyTimeout (a host
    that hangs or stays busy then cannot hang the simulation); None, the default: as long as the model
    needs.
    engine ($VINDAR_ENGINE when not given): "c" hands the binding to the simulator's C binding
    (tresso.vpi under Icarus, tresso-ghdl.vpi under GHDL), which then samples, calls and writes
    without Python, the port directions taken from the design; "python"
    runs it in this module; None, the default: the C binding where the simulator has one loaded (see
    vindar.native) and the binding asks nothing only Python can do (labels, or both inputs and
    outputs naming a part of the instance's signals).
    """
    if timeout is not None and not (isinstance(timeout, (int, float)) and 0 < timeout <= 86400):
        raise VindarError(f"timeout must be a number of seconds above 0 and up to 86400, not {timeout!r}")
    if role not in (COMPONENT, TESTBENCH):
        raise VindarError(f"role must be {COMPONENT!r} or {TESTBENCH!r}, not {role!r}")
    labels = dict(labels or {})
    edges = ([(RisingEdge(s), True) for s in _trigger_list(rising)]
             + [(FallingEdge(s), True) for s in _trigger_list(falling)]
             + [(ValueChange(s), False) for s in _trigger_list(change)])
    if isinstance(start, tuple):
        start = get_sim_steps(*start)
    if not edges and start is None:
        raise VindarError(f"binding {instance._path} to {function}: give at least one of rising, falling, "
                          "change or start")

    engine = engine or os.environ.get("VINDAR_ENGINE") or None
    if engine not in (None, "c", "python"):
        raise VindarError(f"engine must be 'c', 'python' or None, not {engine!r}")
    if engine != "python" and not labels and (inputs is None or outputs is None):
        from . import native

        lib = native.library(required=engine == "c")
        if lib is not None:
            return _bind_natively(lib, instance, function, rising, falling, change, start, role, integers, times,
                                  transport, timeout)
    elif engine == "c":
        raise VindarError("the C binding takes no labels and binds every port of the instance: give inputs or "
                          "outputs, not both")

    found = {h._name: h for h in _signals_of(instance)}
    names_in, names_out = list(inputs or ()), list(outputs or ())
    for name in names_in + names_out + list(integers) + list(times) + list(labels):
        if name not in found:
            raise VindarError(f"{instance._path} has no signal {name!r} (it has {', '.join(found) or 'none'})")
    if inputs is None and outputs is not None:
        names_in = [n for n in found if n not in names_out]
    elif outputs is None and inputs is not None:
        names_out = [n for n in found if n not in names_in]
    both = inputs is None and outputs is None

    precision = cocotb.simulator.get_precision()
    client = _session.open(transport)
    base = "/" + instance._path.replace(".", "/")
    signals = {}
    try:
        for name, handle in found.items():
            if not both and name not in names_in and name not in names_out:
                continue
            port, read, write = _register(client, handle, f"{base}/{name}", name, set(integers), set(times),
                                          labels, precision)
            signals[name] = _Signal(handle, port, read, write)
    except VindarError:
        if not _session.bindings:
            _session.release(None)
        raise
    if both:
        reads = drives = list(signals.values())
    else:
        to_function, from_function = (names_in, names_out) if role == COMPONENT else (names_out, names_in)
        reads = [signals[n] for n in to_function]
        drives = [signals[n] for n in from_function]
    binding = Binding(instance, function, client, signals, reads, drives, edges, start, precision, timeout)
    binding._function = client.function(function, reads=[s.port for s in reads], drives=[s.port for s in drives],
                                         precision=precision)
    _session.bindings.append(binding)
    binding.task = cocotb.start_soon(binding._run())
    return binding
