"""The client: registrations, port values and calls on one connection to a Vindar server, and the
decoding of its replies.

Nothing but a call is ever answered, so registrations and values are queued and leave together with
the next call (or flush) in one send. The client keeps every port and function it registered: a
reply's values are sized by those definitions, and a reply may only name ports that the called
function drives; a reply that breaks either rule ends the connection with ProtocolError.

Threads: a client is used by one thread at a time.
"""

import enum
import operator
import time as _time
from fractions import Fraction

from . import transport, wire
from .errors import ConnectionClosed, FunctionError, ProtocolError, PortValueError, VindarError
from .ports import (CharLiteralPort, EnumPort, IntegerPort, Port, RealPort, StdLogicPort, TimePort)


class Status(enum.Enum):
    """How a call ended."""

    NEXT_TIME = "next time"        # succeeded, and asks to be called again at next_time
    NO_NEXT_TIME = "no next time"  # succeeded without a next time
    SAME_ERROR = "same error"      # failed with the same text as the previous error reply
    ERROR = "error"                # failed with the text in error


class Reply:
    """What the server answered to one call: the values of the in ports the call changed (in the order
    they came), and the status. `reply[port]` (a port or its name) is the new value; ports the call
    did not change are not there."""

    def __init__(self, values: dict, status: Status, next_time=None, error=None):
        self.values = values
        self.status = status
        self.next_time = next_time
        self.error = error

    @property
    def ok(self) -> bool:
        return self.status in (Status.NEXT_TIME, Status.NO_NEXT_TIME)

    def _port(self, key):
        if isinstance(key, Port):
            return key
        for port in self.values:
            if key in (port.name, port.path, port.id):
                return port
        return None

    def __getitem__(self, key):
        port = self._port(key)
        if port is None or port not in self.values:
            raise KeyError(f"the reply holds no value for port {key!r}")
        return self.values[port]

    def __contains__(self, key) -> bool:
        port = self._port(key)
        return port is not None and port in self.values

    def get(self, key, default=None):
        return self[key] if key in self else default

    def __repr__(self) -> str:
        values = ", ".join(f"{p.name}={v!r}" for p, v in self.values.items())
        extra = f" at {self.next_time}" if self.status is Status.NEXT_TIME else ""
        extra += f": {self.error!r}" if self.error is not None else ""
        return f"<Reply {self.status.value}{extra} [{values}]>"


class Function:
    """A registered Zelmar function: the ports it reads (their values go into its first argument) and
    the ports it drives (the fields of the structure it returns)."""

    def __init__(self, id: int, name: str, precision: int, reads, drives):
        self.id = id
        self.name = name
        self.precision = precision
        self.reads = tuple(reads)
        self.drives = tuple(drives)
        self._driven = {p.id: p for p in self.drives}

    def __repr__(self) -> str:
        return f"<Function {self.id} {self.name}>"


class Client:
    """One connection to a Vindar server; see connect and connect_pipe.

    reply_timeout: seconds a call waits for its whole reply by default (None: as long as the Zelmar
    function runs; a server that stops or dies still ends the wait, since it closes the connection).
    """

    def __init__(self, stream: "transport.Stream", reply_timeout=None):
        self._stream = stream
        self.where = stream.where
        self.reply_timeout = reply_timeout
        self._queue = bytearray()
        self._ports = {}
        self._functions = {}
        self._next_port_id = 1
        self._next_function_id = 1
        self._last_error = None
        self._valued = set()  # ids of the ports the server holds a value for

    # --- registration ---

    def _new_id(self, table: dict, given, counter: str) -> int:
        if given is None:
            given = getattr(self, counter)
            while given in table:
                given += 1
        elif not isinstance(given, int) or not wire.INT32_MIN <= given <= wire.INT32_MAX:
            raise VindarError(f"The id {given!r} is not a 32-bit integer")
        if given in table:
            # The server would keep the first registration and quietly drop this one.
            raise VindarError(f"The id {given} is already registered, as {table[given]!r}")
        setattr(self, counter, max(getattr(self, counter), given + 1))
        return given

    def _register(self, port: Port) -> Port:
        self._queue += port.definition()
        self._ports[port.id] = port
        return port

    def _port_id(self, id):
        return self._new_id(self._ports, id, "_next_port_id")

    def std_logic(self, path: str, dims=(), *, id=None) -> StdLogicPort:
        """A std_logic port: a scalar without dims, a vector with dims=WIDTH (or several dims)."""
        return self._register(StdLogicPort(self._port_id(id), path, dims))

    def integer(self, path: str, left=wire.INT32_MIN, right=wire.INT32_MAX, dims=(), *, id=None) -> IntegerPort:
        """An integer port whose subtype ranges from left to right."""
        return self._register(IntegerPort(self._port_id(id), path, left, right, dims))

    def real(self, path: str, dims=(), *, id=None) -> RealPort:
        return self._register(RealPort(self._port_id(id), path, dims))

    def time(self, path: str, precision: int, dims=(), *, id=None) -> TimePort:
        """A time port counting units of 10 ** precision seconds."""
        return self._register(TimePort(self._port_id(id), path, precision, dims))

    def char_literal(self, path: str, literals: str, dims=(), *, low=0, id=None) -> CharLiteralPort:
        """A character literal port; literals holds the character of each index from low on."""
        return self._register(CharLiteralPort(self._port_id(id), path, literals, dims, low))

    def enum(self, path: str, labels, dims=(), *, low=0, width=None, id=None) -> EnumPort:
        """An enumeration port; labels holds the label of each index from low on. width 1 or 4 bytes
        per value (by default 1 when the indices fit a byte)."""
        return self._register(EnumPort(self._port_id(id), path, labels, dims, low, width))

    def function(self, name: str, reads=(), drives=(), precision: int = -9, *, id=None) -> Function:
        """Registers a Zelmar function. reads: the ports whose values go into it; drives: the ports it
        gives new values (a port may be in both). precision: the power of ten of the call times'
        unit in seconds (-9: calls are timed in nanoseconds)."""
        if not isinstance(precision, int) or not -128 <= precision <= 127:
            raise VindarError(f"Function {name}: the precision {precision!r} is not from -128 to 127")
        reads, drives = list(reads), list(drives)
        for port in reads + drives:
            if not isinstance(port, Port) or self._ports.get(port.id) is not port:
                raise VindarError(f"Function {name}: {port!r} is not a port registered on this connection")
        if len(reads) > 0xFFFF or len(drives) > 0xFFFF:
            raise VindarError(f"Function {name}: more than 65535 ports in one list")
        fid = self._new_id(self._functions, id, "_next_function_id")
        message = bytearray(wire.u8.pack(wire.REGISTER_FUNCTION) + wire.i32.pack(fid) + wire.text(_name(name)))
        message += wire.i8.pack(precision)
        for ports in (reads, drives):
            message += wire.u16.pack(len(ports)) + b"".join(wire.i32.pack(p.id) for p in ports)
        function = Function(fid, name, precision, reads, drives)
        self._queue += message
        self._functions[fid] = function
        return function

    def rename(self, function: Function, name: str) -> None:
        """Calls name instead of the registered function's name from now on."""
        self._check_function(function)
        self._queue += wire.u8.pack(wire.RENAME_FUNCTION) + wire.i32.pack(function.id) + wire.text(_name(name))
        function.name = name

    def _check_function(self, function):
        if not isinstance(function, Function) or self._functions.get(function.id) is not function:
            raise VindarError(f"{function!r} is not a function registered on this connection")

    # --- values and calls ---

    def send(self, port: Port, value) -> None:
        """Queues a port's current value; it leaves with the next call or flush. A value that does not
        fit the port raises PortValueError and queues nothing."""
        if not isinstance(port, Port) or self._ports.get(port.id) is not port:
            raise VindarError(f"{port!r} is not a port registered on this connection")
        payload = port.encode(value)
        self._queue += wire.u8.pack(wire.PORT_VALUE) + wire.i32.pack(port.id)
        self._queue += payload
        self._valued.add(port.id)

    def flush(self) -> None:
        """Sends everything queued."""
        if self._queue:
            data, self._queue = self._queue, bytearray()
            self._stream.send(data)

    def call(self, function: Function, time: int, values=None, *, name=None, timeout=..., check=False) -> Reply:
        """Calls function at simulation time `time` (in units of its precision) and waits for the
        reply. values: {port: value} to send first. name: call this Zelmar function instead, for this
        call only. timeout: seconds to wait for the reply (default: the client's reply_timeout); a
        reply that has not come in time ends the connection with ReplyTimeout. check: raise
        FunctionError when the function fails, instead of answering the failure as the status."""
        self._check_function(function)
        try:
            time = operator.index(time)  # an int, or a NumPy integer
        except TypeError:
            raise VindarError(f"The call time {time!r} is not an integer") from None
        if not wire.INT64_MIN <= time <= wire.INT64_MAX:
            raise VindarError(f"The call time {time} is not a 64-bit integer")
        timeout = self.reply_timeout if timeout is ... else timeout
        if timeout is not None and (isinstance(timeout, bool) or not isinstance(timeout, (int, float))
                                    or not timeout > 0):
            # Refused here, since a wait that failed on it after the call went out would leave the
            # reply on the connection for the next call to read.
            raise VindarError(f"The reply timeout {timeout!r} is not a number of seconds above 0")
        queued = len(self._queue)
        valued = set(self._valued)
        try:
            for port, value in (values or {}).items():
                self.send(port, value)
            for port in function.reads:
                if port.id not in self._valued:
                    # The server would end the connection without a word.
                    raise VindarError(f"port {port.path} has no value yet: send one before the call")
        except VindarError:
            # All of a call's values or none: a call must not go out with half of them.
            del self._queue[queued:]
            self._valued = valued
            raise
        code = wire.CALL_FUNCTION if name is None else wire.CALL_FUNCTION_AS
        self._queue += wire.u8.pack(code) + wire.i32.pack(function.id) + wire.call_time(time)
        if name is not None:
            self._queue += wire.text(_name(name))
        answered = False
        try:
            self.flush()
            reply = self._read_reply(function, timeout)
            answered = True
        finally:
            if not answered:
                # Whatever ended the wait (an interrupt included), the reply still to come would be
                # read as the answer to the next call: the connection cannot be used again.
                self._stream.close()
        if check and not reply.ok:
            called = function.name if name is None else name
            raise FunctionError(f"Zelmar function {called} failed at {time_text(time, function.precision)}: "
                                f"{reply.error}", called, reply.error)
        return reply

    def _read_reply(self, function: Function, timeout) -> Reply:
        deadline = None if timeout is None else _time.monotonic() + timeout
        stream = self._stream

        def read(count):
            return stream.read_bounded(count, deadline, timeout)

        values = {}
        try:
            while True:
                code = read(1)[0]
                if code == wire.PORT_VALUE:
                    pid = wire.i32.unpack(read(4))[0]
                    port = function._driven.get(pid)
                    if port is None:
                        known = "which this client never registered" if pid not in self._ports else \
                            f"which {function.name} does not drive"
                        raise ProtocolError(f"Bad reply from the server: value for port {pid}, {known}")
                    if port in values:
                        raise ProtocolError(f"Bad reply from the server: second value for port {pid} in one reply")
                    values[port] = port.decode(read(port.count * port.width))
                    self._valued.add(pid)
                elif code == wire.REPLY_NEXT_TIME:
                    return Reply(values, Status.NEXT_TIME, next_time=wire.i64.unpack(read(8))[0])
                elif code == wire.REPLY_NO_NEXT_TIME:
                    return Reply(values, Status.NO_NEXT_TIME)
                elif code == wire.REPLY_SAME_ERROR:
                    return Reply(values, Status.SAME_ERROR, error=self._last_error)
                elif code == wire.REPLY_ERROR:
                    length = wire.u16.unpack(read(2))[0]
                    self._last_error = read(length).decode("latin-1")
                    return Reply(values, Status.ERROR, error=self._last_error)
                else:
                    raise ProtocolError(f"Bad reply from the server: unexpected message code {code}")
        except ProtocolError:
            stream.close()
            raise

    # --- the end ---

    @property
    def closed(self) -> bool:
        return self._stream.closed

    def close(self) -> None:
        """Sends what is queued and says goodbye (the server then ends the connection), then closes.
        Closing a connection the server already ended is not an error."""
        if self._stream.closed:
            return
        try:
            self._queue += wire.u8.pack(wire.REMOTE_SHUTDOWN)
            self.flush()
        except ConnectionClosed:
            pass
        finally:
            self._stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self) -> str:
        return f"<vindar.Client {self.where}{' closed' if self.closed else ''}>"


_UNITS = (("s", 0), ("ms", -3), ("us", -6), ("ns", -9), ("ps", -12), ("fs", -15))


def time_text(steps: int, precision: int) -> str:
    """A simulation time in the coarsest unit that shows it exactly, such as 25 ns."""
    seconds = Fraction(steps) * Fraction(10) ** precision
    for unit, power in _UNITS:
        value = seconds / Fraction(10) ** power
        if value.denominator == 1:
            return f"{value.numerator} {unit}"
    return f"{steps} steps"


def _name(name) -> bytes:
    if not isinstance(name, str):
        raise VindarError(f"A function name must be a text, not {type(name).__name__}")
    try:
        return name.encode("latin-1")
    except UnicodeEncodeError:
        raise PortValueError(f"The function name {name!r} holds a character that is not 8-bit") from None


def connect(address, *, timeout: float = 10.0, reply_timeout=None) -> Client:
    """Connects over TCP to a Vindar server at "HOST:PORT" and runs the handshake. timeout: seconds
    for connecting and the handshake; a peer that accepts and stays silent is no server. Raises
    ConnectError, or HandshakeError with the handshake's own text."""
    return Client(transport.connect_tcp(address, timeout), reply_timeout)


def connect_pipe(name: str = wire.PIPE_NAME, *, wait: float = 1.0, reply_timeout=None) -> Client:
    """Connects to the local pipe of a Vindar server started with vindar() on this machine, by the
    same rendezvous as the C++ client. The server serves one simulator at a time and answers busy for
    a moment after one leaves: wait gives it that many seconds to become free (or to start); the
    default covers that moment, 0 tries once. Raises ConnectError "Could not open pipe NAME: " and the
    system's text, which names the socket that stands for the pipe."""
    return Client(transport.connect_pipe(name, wait), reply_timeout)
