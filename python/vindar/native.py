"""The simulator's own C binding under cocotb: tresso.vpi under Icarus, tresso-ghdl.vpi under GHDL.
`vindar.bind` hands it the binding with the options a Verilog bench would give $zelmarcp or $zelmartb;
from then on the samples, calls and writes run in the C binding's own simulator callbacks, and Python
only waits for the binding's end or failure.

The library is the one already loaded into the simulator (`vvp -m tresso`, `ghdl -r ...
--vpi=tresso-ghdl.vpi`), else the file named by $VINDAR_TRESSO_VPI (Icarus) or $VINDAR_TRESSO_GHDL_VPI
(GHDL); without either, bindings take the pure-Python path.
"""

import ctypes
import os

from cocotb import simulator

try:  # the base of cocotb's own simulator triggers, which the binding's end is one of
    from cocotb._gpi_triggers import GPITrigger
except ImportError:  # pragma: no cover - a cocotb without it runs every binding on the Python engine
    GPITrigger = None

from .errors import ConnectError, ConnectionClosed, FunctionError, ReplyTimeout, VindarError

_NOTICE = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p)
_ZELMAR_ERROR, _LOST_CONNECTION = 1, 2

_library = None  # the loaded library, False once it was looked for in vain
_live = []       # the bindings of the C session that is running


# Per simulator (a word of its product name): the C binding's file and the variable that may name it.
_LIBRARIES = {"icarus": ("tresso.vpi", "VINDAR_TRESSO_VPI", "run Icarus with -m tresso (from the build's bin "
                                                            "folder) or set VINDAR_TRESSO_VPI to tresso.vpi"),
              "ghdl": ("tresso-ghdl.vpi", "VINDAR_TRESSO_GHDL_VPI",
                       "run GHDL with --vpi=tresso-ghdl.vpi beside cocotb's library, or set VINDAR_TRESSO_GHDL_VPI "
                       "to tresso-ghdl.vpi (from the build's bin folder)")}


def _simulator():
    product = simulator.get_simulator_product().lower()
    return next((word for word in _LIBRARIES if word in product), None)


def _loaded_tresso(name):
    """The path of the C binding that the simulator loaded itself, if it did."""
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.rstrip("\n").split(" ", 5)[-1].strip()
                if path.endswith("/" + name):
                    return path
    except OSError:
        pass
    return None


def library(required: bool):
    """The C binding's library, or None when this simulator has none (required: say why instead)."""
    global _library
    if _library is None:
        _library = _load() or False
    if _library is False and required:
        known = _simulator()
        how = _LIBRARIES[known][2] if known else "only Icarus and GHDL have one"
        raise VindarError(f"this simulator has no Vindar C binding loaded: {how}")
    return _library or None


def _load():
    known = _simulator()
    if GPITrigger is None or known is None:
        return None
    name, variable, _ = _LIBRARIES[known]
    path = _loaded_tresso(name) or os.environ.get(variable) or None
    if path is None:
        return None
    try:
        lib = ctypes.PyDLL(path)  # keeps the interpreter's lock: this is the simulator's thread
    except OSError as failure:
        raise VindarError(f"could not load the C binding {path}: {failure}") from None
    lib.tresso_cocotb_bind.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, _NOTICE]
    lib.tresso_cocotb_bind.restype = ctypes.c_int
    lib.tresso_cocotb_text.restype = ctypes.c_char_p
    lib.tresso_cocotb_unbind.argtypes = [ctypes.c_char_p]
    lib.tresso_cocotb_calls.argtypes = [ctypes.c_char_p]
    lib.tresso_cocotb_calls.restype = ctypes.c_longlong
    return lib


class _Ended(GPITrigger or object):
    """Fires in the same time step once the C binding told its end: the notice comes inside one of the
    binding's own simulator callbacks, where no cocotb task may run. (A read-write callback asked for
    from inside the read-write phase would wait for another event, and a run whose last event this
    was would end without the failure.)"""

    def __init__(self):
        super().__init__()
        self.fired = False

    def _prime(self):
        self._arm()

    def _arm(self):
        if self.fired and self._callbacks and self._cbhdl is None:
            self._cbhdl = simulator.register_readonly_callback(self._react)

    def fire(self):
        self.fired = True
        self._arm()

    def _react(self):
        self._cbhdl = None
        super()._react()

    def _unprime(self):
        if self._cbhdl is not None:
            super()._unprime()


def _failure(code: int, text: str, function: str):
    """The exception of the Python path for the C binding's text of the same failure."""
    if code == _ZELMAR_ERROR and text.startswith(f"Zelmar function {function} failed at "):
        return FunctionError(text, function, text.split(": ", 1)[1] if ": " in text else "")
    if text.startswith("could not connect to Vindar"):
        return ConnectError(text)
    if text.startswith("no reply from Vindar"):
        # The option is timeout= here.
        return ReplyTimeout(text[:-len("(-timeout)")] + "(timeout)" if text.endswith("(-timeout)") else text)
    if code == _LOST_CONNECTION:
        return ConnectionClosed(text)
    return VindarError(text)


@_NOTICE
def _notice(code, text):
    failure = (code, text.decode("latin-1"))
    bindings = list(_live)
    _live.clear()
    for binding in bindings:
        binding._end(failure)


class NativeBinding:
    """A binding run by the C binding; the same face as the pure-Python Binding."""

    def __init__(self, lib, instance, function, precision, timeout):
        self._lib = lib
        self.instance = instance
        self.function_name = function
        self.precision = precision
        self.timeout = timeout
        self._name = instance._path.encode("latin-1")
        self._ended = _Ended()
        self._failure = None
        self._calls = 0
        self._stopped = False
        self.task = None

    @property
    def calls(self) -> int:
        if not self._ended.fired:
            self._calls = max(self._lib.tresso_cocotb_calls(self._name), 0)
        return self._calls

    def start(self, role_component: bool, options: str):
        code = self._lib.tresso_cocotb_bind(self._name, self.function_name.encode("latin-1"), int(role_component),
                                            options.encode("latin-1"), _notice)
        if code != 0:
            raise _failure(code, self._lib.tresso_cocotb_text().decode("latin-1"), self.function_name)
        _live.append(self)

    def _end(self, failure):
        self._calls = self.calls
        self._failure = failure
        self._ended.fire()

    async def _watch(self):
        try:
            await self._ended
        finally:
            self._release()
        if self._failure is not None and not self._stopped:
            raise _failure(*self._failure, self.function_name)

    def _release(self):
        if self in _live:
            self._calls = self.calls
            _live.remove(self)
            self._lib.tresso_cocotb_unbind(self._name)

    def stop(self):
        """Ends the binding: it makes no further call; the connection closes with the last one."""
        self._stopped = True
        self._release()
        self._end(None)

    def __await__(self):
        return self.task.__await__()
