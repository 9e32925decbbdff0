"""The port types: what each registration sends, and the conversion of its values between Python and
the wire, both ways.

Values are flat: an array port's elements are in wire order, which for a port of several dimensions is
row-major over the dimensions as registered (the last one varies fastest); Zelmar sees the same
elements with the dimensions reversed, column-major. Every conversion checks what it is given and
names both sides when it does not fit; nothing is queued for a value that fails.
"""

import struct

from . import wire
from .errors import PortValueError, ProtocolError

try:  # NumPy is optional: arrays are accepted when it is there, and never needed.
    import numpy as _np
except ImportError:  # pragma: no cover - exercised by the test that hides numpy
    _np = None

# A reply's payloads are sized by our own definitions; a port whose values would take more than this
# is refused at registration rather than allocated for when a reply names it.
MAX_VALUE_BYTES = 1 << 30

STD_LOGIC_CHARACTERS = "UX01ZWLH-"

# Characters to std_logic codes, the lower-case forms included, as Zelmar's side reads them; every
# other byte maps to 0xFF, which no code uses.
_STD_LOGIC_ENCODE = bytearray(b"\xff" * 256)
for _code, _upper in enumerate(STD_LOGIC_CHARACTERS):
    _STD_LOGIC_ENCODE[ord(_upper)] = _code
    _STD_LOGIC_ENCODE[ord(_upper.lower())] = _code
_STD_LOGIC_ENCODE = bytes(_STD_LOGIC_ENCODE)
# Codes back to characters; a byte past 8 comes from no server and maps to '?', which is then refused.
_STD_LOGIC_DECODE = bytes(STD_LOGIC_CHARACTERS, "ascii") + b"?" * (256 - len(STD_LOGIC_CHARACTERS))


def _is_numpy(value) -> bool:
    return _np is not None and isinstance(value, _np.ndarray)


def _latin1(what: str, value: str) -> bytes:
    try:
        return value.encode("latin-1")
    except UnicodeEncodeError as failure:
        raise PortValueError(f"{what}: {value!r} holds a character that is not 8-bit "
                             f"({failure.object[failure.start]!r})") from None


def _dims_of(path: str, dims) -> tuple:
    if dims is None:
        return ()
    if isinstance(dims, int):
        dims = (dims,)
    out = []
    for d in dims:
        if not isinstance(d, int) or isinstance(d, bool) or d < 0 or d > wire.INT32_MAX:
            raise PortValueError(f"Port {path}: dimension {d!r} is not a count from 0 to {wire.INT32_MAX}")
        out.append(d)
    if len(out) > 0xFFFF:
        raise PortValueError(f"Port {path}: {len(out)} dimensions, at most 65535")
    return tuple(out)


class Port:
    """One registered HDL port. `name` is the leaf of `path` (after its last "/"): it is the port's
    field name in the Zelmar structures, and the key a reply can be read with."""

    kind = 0
    width = 1
    type_name = ""

    def __init__(self, id: int, path: str, dims=()):
        self.id = id
        self.path = path
        self.name = path.rsplit("/", 1)[-1]
        self.dims = _dims_of(path, dims)
        count = 1
        for d in self.dims:
            count *= d
        self.count = count
        if count * self.width > MAX_VALUE_BYTES:
            raise PortValueError(f"Port {path}: {count} elements of {self.width} bytes are more than the "
                                 f"{MAX_VALUE_BYTES} bytes a value may take")
        self._path_bytes = _latin1(f"Port {path}", path)

    @property
    def scalar(self) -> bool:
        """A port registered without dimensions; its values are single Python values."""
        return not self.dims

    def __repr__(self) -> str:
        dims = f" {list(self.dims)}" if self.dims else ""
        return f"<{type(self).__name__} {self.id} {self.path}{dims}>"

    # --- what the subclasses share ---

    def _dims_bytes(self) -> bytes:
        return wire.u16.pack(len(self.dims)) + b"".join(wire.i32.pack(d) for d in self.dims)

    def _head(self) -> bytes:
        return wire.u8.pack(self.kind) + wire.i32.pack(self.id)

    def definition(self) -> bytes:
        """The registration message: the code byte and the plain definition."""
        return self._head() + wire.text(self._path_bytes) + self._dims_bytes()

    def _fail(self, text: str):
        raise PortValueError(f"Port {self.path}: {text}")

    def _elements(self, value, what: str) -> list:
        """The elements of a value for this port: one for a scalar, count for an array."""
        if self.scalar:
            if isinstance(value, (list, tuple)) or _is_numpy(value) and value.ndim > 0:
                items = list(value.ravel()) if _is_numpy(value) else list(value)
                if len(items) != 1:
                    self._fail(f"a value of {len(items)} elements needs to be one {what}")
                return items
            return [value]
        if _is_numpy(value):
            if value.ndim > 1 and tuple(value.shape) != self.dims:
                self._fail(f"an array of shape {tuple(value.shape)} needs to be of shape {self.dims}")
            items = value.ravel(order="C")
        elif isinstance(value, (list, tuple)):
            items = value
        else:
            self._fail(f"a single {type(value).__name__} needs to be a sequence of {self.count} {what}s")
        if len(items) != self.count:
            self._fail(f"a value of {len(items)} elements needs to be {self.count}")
        return items

    def _decoded(self, items: list):
        return items[0] if self.scalar else items

    def encode(self, value) -> bytes:
        raise NotImplementedError

    def decode(self, data: bytes):
        raise NotImplementedError


class StdLogicPort(Port):
    """std_logic, a scalar or a vector. A value is a text of "UX01ZWLH-" (either case), one character
    per element, element 0 first (the leftmost bit of a vector); a one-dimensional port also takes an
    int, written as its two's complement bits, most significant first. Values come back as upper-case
    texts."""

    kind = wire.STD_LOGIC
    type_name = "std_logic"

    def encode(self, value) -> bytes:
        if isinstance(value, bool):
            value = int(value)
        if isinstance(value, int):
            return self._encode_int(value)
        if not isinstance(value, str):
            # cocotb's Logic and LogicArray show their value as exactly this kind of text.
            if type(value).__module__.startswith("cocotb"):
                value = str(value)
            else:
                self._fail(f"a {type(value).__name__} needs to be a text of {STD_LOGIC_CHARACTERS} or an int")
        if len(value) != self.count:
            self._fail(f"a value of length {len(value)} needs to be {self.count}")
        codes = _latin1(f"Port {self.path}", value).translate(_STD_LOGIC_ENCODE)
        bad = codes.find(b"\xff")
        if bad >= 0:
            self._fail(f"{value[bad]!r} is not a std_logic character (one of {STD_LOGIC_CHARACTERS})")
        return codes

    def _encode_int(self, value: int) -> bytes:
        if len(self.dims) > 1:
            self._fail(f"an int needs a port of one dimension, not {len(self.dims)}")
        bits = self.count
        if bits == 0 or not -(1 << (bits - 1)) <= value < (1 << bits):
            self._fail(f"{value} does not fit in {bits} bits")
        text = format(value & ((1 << bits) - 1), f"0{bits}b")
        return text.encode("ascii").translate(_STD_LOGIC_ENCODE)

    def decode(self, data: bytes) -> str:
        text = data.translate(_STD_LOGIC_DECODE)
        bad = text.find(b"?")
        if bad >= 0:
            raise ProtocolError(f"Bad reply from the server: std_logic code {data[bad]} for port {self.path}")
        return text.decode("ascii")


class _NumberPort(Port):
    """Shared by the ports whose elements are fixed-width numbers."""

    code = ""        # struct code of one element, little-endian
    numpy_type = ""  # the same as a NumPy type
    what = "number"

    def _check(self, element):
        """The element as it is sent, or a failure naming it."""
        raise NotImplementedError

    def encode(self, value) -> bytes:
        if _is_numpy(value) and not self.scalar:
            return self._encode_array(value)
        items = self._elements(value, self.what)
        items = [self._check(v) for v in items]
        return _pack(self.code, items)

    def _encode_array(self, value) -> bytes:
        self._elements(value, self.what)  # shape and length
        self._check_array(value)
        return value.astype(self.numpy_type, copy=False).ravel(order="C").tobytes()

    def _check_array(self, value):
        raise NotImplementedError

    def decode(self, data: bytes):
        return self._decoded(_unpack(self.code, data))


def _pack(code: str, items) -> bytes:
    return struct.pack(f"<{len(items)}{code}", *items)


def _unpack(code: str, data: bytes) -> list:
    return list(struct.unpack(f"<{len(data) // struct.calcsize(code)}{code}", data))


class _IntegralPort(_NumberPort):
    low = 0
    high = 0

    def _check(self, element):
        if _np is not None and isinstance(element, _np.integer):
            element = int(element)
        if not isinstance(element, int):
            self._fail(f"{element!r} ({type(element).__name__}) needs to be an int")
        if not self.low <= element <= self.high:
            self._fail(f"{element} is outside {self.low} to {self.high}")
        return element

    def _check_array(self, value):
        if value.dtype.kind not in "iub":
            self._fail(f"an array of {value.dtype} needs to hold integers")
        if value.size:
            lo, hi = int(value.min()), int(value.max())
            if lo < self.low or hi > self.high:
                self._fail(f"{lo if lo < self.low else hi} is outside {self.low} to {self.high}")


class IntegerPort(_IntegralPort):
    """integer, with the range of its subtype (left and right as declared, in either order). Values
    are ints (a list of ints, or a NumPy integer array, for an array port), checked against the
    range."""

    kind = wire.INTEGER
    width = 4
    code = "i"
    numpy_type = "<i4"
    what = "int"
    type_name = "integer"

    def __init__(self, id, path, left=wire.INT32_MIN, right=wire.INT32_MAX, dims=()):
        for bound in (left, right):
            if not isinstance(bound, int) or not wire.INT32_MIN <= bound <= wire.INT32_MAX:
                raise PortValueError(f"Port {path}: the bound {bound!r} is not a 32-bit integer")
        super().__init__(id, path, dims)
        self.left, self.right = left, right
        self.low, self.high = min(left, right), max(left, right)

    def definition(self) -> bytes:
        return (self._head() + wire.text(self._path_bytes) + wire.i32.pack(self.left) + wire.i32.pack(self.right)
                + self._dims_bytes())


class TimePort(_IntegralPort):
    """time, in counts of its unit, 10 ** precision seconds (precision -9: nanoseconds). Values are
    ints of that unit."""

    kind = wire.TIME
    width = 8
    code = "q"
    numpy_type = "<i8"
    what = "int"
    type_name = "time"
    low = wire.INT64_MIN
    high = wire.INT64_MAX

    def __init__(self, id, path, precision, dims=()):
        if not isinstance(precision, int) or not -128 <= precision <= 127:
            raise PortValueError(f"Port {path}: the precision {precision!r} is not a power of ten from -128 to 127")
        super().__init__(id, path, dims)
        self.precision = precision

    def definition(self) -> bytes:
        return self._head() + wire.i8.pack(self.precision) + wire.text(self._path_bytes) + self._dims_bytes()


class RealPort(_NumberPort):
    """real. Values are floats (ints are taken as their float value); lists or NumPy arrays for an
    array port."""

    kind = wire.REAL
    width = 8
    code = "d"
    numpy_type = "<f8"
    what = "float"
    type_name = "real"

    def _check(self, element):
        if _np is not None and isinstance(element, (_np.floating, _np.integer)):
            element = float(element)
        if isinstance(element, bool) or not isinstance(element, (int, float)):
            self._fail(f"{element!r} ({type(element).__name__}) needs to be a float")
        try:
            return float(element)
        except OverflowError:
            self._fail(f"{element} is too large for a float")

    def _check_array(self, value):
        if value.dtype.kind not in "iuf":
            self._fail(f"an array of {value.dtype} needs to hold numbers")


class CharLiteralPort(Port):
    """An enumeration of character literals: `literals` holds the character of each index from `low`
    on. A value is a text with one literal per element; it comes back the same way."""

    kind = wire.CHAR_LITERAL
    type_name = "cliteral"

    def __init__(self, id, path, literals: str, dims=(), low: int = 0):
        literals_bytes = _latin1(f"Port {path}", literals) if isinstance(literals, str) else None
        if literals_bytes is None or not literals_bytes:
            raise PortValueError(f"Port {path}: the literals need to be a text of at least one character")
        high = low + len(literals_bytes) - 1
        if not isinstance(low, int) or low < 0 or high > 255:
            raise PortValueError(f"Port {path}: literal indices {low} to {high} do not fit in 0 to 255")
        super().__init__(id, path, dims)
        self.literals, self.low, self.high = literals, low, high
        self._literal_bytes = literals_bytes
        # A literal given twice keeps its first index, as on the server.
        self._encode = bytearray(b"\xff" * 256)
        self._known = bytearray(256)
        for i, c in enumerate(literals_bytes):
            if not self._known[c]:
                self._known[c] = 1
                self._encode[c] = low + i
        self._decode = {low + i: chr(c) for i, c in enumerate(literals_bytes)}

    def definition(self) -> bytes:
        return (self._head() + wire.text(self._path_bytes) + bytes((self.low, self.high, 0)) + self._literal_bytes
                + self._dims_bytes())

    def encode(self, value) -> bytes:
        if not isinstance(value, str):
            self._fail(f"a {type(value).__name__} needs to be a text of its literals {self.literals!r}")
        if len(value) != self.count:
            self._fail(f"a value of length {len(value)} needs to be {self.count}")
        data = _latin1(f"Port {self.path}", value)
        for c in data:
            if not self._known[c]:
                self._fail(f"{chr(c)!r} is not one of its literals {self.literals!r}")
        return data.translate(self._encode)

    def decode(self, data: bytes) -> str:
        try:
            return "".join(self._decode[b] for b in data)
        except KeyError as missing:
            raise ProtocolError(f"Bad reply from the server: literal index {missing.args[0]} for port {self.path}, "
                                f"which has {self.low} to {self.high}") from None


class EnumPort(Port):
    """An enumeration with labels: `labels` holds the label of each index from `low` on. Values are
    labels (or their ints); an array port takes a list of them, or a NumPy integer array of indices.
    Labels come back as texts. Its indices travel in one byte (width 1) when they fit 0 to 255, else in
    32 bits."""

    type_name = "enum"

    def __init__(self, id, path, labels, dims=(), low: int = 0, width=None):
        labels = list(labels) if not isinstance(labels, str) else None
        if not labels or not all(isinstance(label, str) and label for label in labels):
            raise PortValueError(f"Port {path}: the labels need to be a list of non-empty texts")
        if not isinstance(low, int) or not wire.INT32_MIN <= low <= wire.INT32_MAX - len(labels) + 1:
            raise PortValueError(f"Port {path}: the lowest index {low!r} leaves no room for {len(labels)} labels")
        high = low + len(labels) - 1
        # In the one-byte definition a high bound of 0 stands for 256, so a single label at index 0
        # can only travel in the 32-bit form.
        fits_byte = 0 <= low and high <= 255 and high != 0
        if width is None:
            width = 1 if fits_byte else 4
        if width not in (1, 4) or width == 1 and not fits_byte:
            raise PortValueError(f"Port {path}: indices {low} to {high} cannot travel in width {width!r}")
        self.width = width
        self.kind = wire.ENUM8 if width == 1 else wire.ENUM32
        super().__init__(id, path, dims)
        self.labels, self.low, self.high = labels, low, high
        self._label_bytes = [_latin1(f"Port {path}", label) for label in labels]
        self._index = {}
        for i, label in enumerate(labels):
            self._index.setdefault(label, low + i)

    def definition(self) -> bytes:
        if self.width == 1:
            bounds = bytes((self.low, self.high, 0))
        else:
            bounds = wire.i32.pack(self.low) + wire.i32.pack(self.high) + wire.i32.pack(0)
        return (self._head() + wire.text(self._path_bytes) + bounds + b"".join(wire.text(b) for b in self._label_bytes)
                + self._dims_bytes())

    def _index_of(self, element) -> int:
        if _np is not None and isinstance(element, _np.integer):
            element = int(element)
        if isinstance(element, str):
            index = self._index.get(element)
            if index is None:
                self._fail(f"{element!r} is not one of its labels {self.labels}")
            return index
        if isinstance(element, int) and not isinstance(element, bool):
            if not self.low <= element <= self.high:
                self._fail(f"index {element} is outside {self.low} to {self.high}")
            return element
        self._fail(f"{element!r} ({type(element).__name__}) needs to be a label or its index")

    def encode(self, value) -> bytes:
        if _is_numpy(value) and not self.scalar and value.dtype.kind in "iu":
            self._elements(value, "label")
            if value.size and (int(value.min()) < self.low or int(value.max()) > self.high):
                self._fail(f"an index is outside {self.low} to {self.high}")
            return value.astype("<u1" if self.width == 1 else "<i4", copy=False).ravel(order="C").tobytes()
        if isinstance(value, str) and not self.scalar:
            self._fail(f"a single label needs to be a list of {self.count} labels")
        indices = [self._index_of(v) for v in self._elements(value, "label")]
        return bytes(indices) if self.width == 1 else _pack("i", indices)

    def decode(self, data: bytes):
        indices = list(data) if self.width == 1 else _unpack("i", data)
        labels = []
        for index in indices:
            at = index - self.low
            if not 0 <= at < len(self.labels):
                raise ProtocolError(f"Bad reply from the server: enumeration index {index} for port {self.path}, "
                                    f"which has {self.low} to {self.high}")
            labels.append(self.labels[at])
        return self._decoded(labels)
