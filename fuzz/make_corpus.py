#!/usr/bin/env python3
"""make_corpus.py: writes the protocol fuzzer's seed corpus, valid simulator conversations.

Each file is what a simulator sends after its handshake. Together they use every message code a
simulator may send and every port type, scalar and array, so that the fuzzer starts from streams that
reach deep into dispatch, the call job and the conversions. Run it from anywhere; it rewrites
fuzz/corpus/ beside itself. The message codes come from the server's own header,
src/transport/message_codes.h, so that the seeds speak the protocol the server reads.
"""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
CODES_HEADER = os.path.join(HERE, "..", "src", "transport", "message_codes.h")


def read_codes(path):
    """The one-byte codes of the header, by name: 'inline constexpr std::uint8_t NAME = VALUE;'."""
    with open(path, encoding="utf-8") as f:
        found = dict(re.findall(r"inline constexpr std::uint8_t (\w+) = (\d+);", f.read()))
    return {name: int(value) for name, value in found.items()}


CODE = read_codes(CODES_HEADER)


def i8(v): return struct.pack("<b", v)
def u8(v): return struct.pack("<B", v)
def u16(v): return struct.pack("<H", v)
def i32(v): return struct.pack("<i", v)
def u32(v): return struct.pack("<I", v)
def text(s): b = s.encode("latin-1"); return u32(len(b)) + b
def dims(ds): return u16(len(ds)) + b"".join(i32(d) for d in ds)


def register_function(fid, name, precision, outs, ins):
    return (u8(CODE["registerFunction"]) + i32(fid) + text(name) + i8(precision) + u16(len(outs)) + b"".join(i32(i) for i in outs)
            + u16(len(ins)) + b"".join(i32(i) for i in ins))


def rename(fid, name): return u8(CODE["renameFunction"]) + i32(fid) + text(name)
def time_words(t): return i32(t >> 32) + u32(t & 0xFFFFFFFF)
def call(fid, t): return u8(CODE["callFunction"]) + i32(fid) + time_words(t)
def call_as(fid, t, name): return u8(CODE["callFunctionAs"]) + i32(fid) + time_words(t) + text(name)
def value(pid, payload): return u8(CODE["portValue"]) + i32(pid) + payload
def shutdown(): return u8(CODE["remoteShutdown"])


def std_logic(pid, path, ds=()): return u8(CODE["registerStdLogic"]) + i32(pid) + text(path) + dims(ds)
def real(pid, path, ds=()): return u8(CODE["registerReal"]) + i32(pid) + text(path) + dims(ds)
def integer(pid, path, left, right, ds=()): return u8(CODE["registerInteger"]) + i32(pid) + text(path) + i32(left) + i32(right) + dims(ds)
def time_port(pid, path, precision, ds=()): return u8(CODE["registerTime"]) + i32(pid) + i8(precision) + text(path) + dims(ds)


def char_literal(pid, path, low, high, literals, ds=()):
    return u8(CODE["registerCharLiteral"]) + i32(pid) + text(path) + u8(low) + u8(high) + u8(0) + literals.encode("latin-1") + dims(ds)


def enum8(pid, path, low, high, labels, ds=()):
    return u8(CODE["registerEnum8"]) + i32(pid) + text(path) + u8(low) + u8(high) + u8(0) + b"".join(text(l) for l in labels) + dims(ds)


def enum32(pid, path, low, high, labels, ds=()):
    return u8(CODE["registerEnum32"]) + i32(pid) + text(path) + i32(low) + i32(high) + i32(0) + b"".join(text(l) for l in labels) + dims(ds)


STATES = ["idle", "run", "stop"]


def all_ports(base=1, ds=()):
    """One port of each type with ids base..base+6, and one value message for each."""
    n = 1
    for d in ds:
        n *= d
    regs = [
        std_logic(base, "top/dut/sl", ds),
        real(base + 1, "top/dut/r", ds),
        integer(base + 2, "top/dut/i", -8, 7, ds),
        time_port(base + 3, "top/dut/t", -12, ds),
        char_literal(base + 4, "top/dut/c", 0, 2, "abc", ds),
        enum8(base + 5, "top/dut/e8", 0, 2, STATES, ds),
        enum32(base + 6, "top/dut/e32", 0, 2, STATES, ds),
    ]
    vals = [
        value(base, bytes([3, 2, 1, 4, 0, 8][i % 6] for i in range(n))),
        value(base + 1, b"".join(struct.pack("<d", 0.5 * i) for i in range(n))),
        value(base + 2, b"".join(i32(i - 3) for i in range(n))),
        value(base + 3, b"".join(struct.pack("<q", 1000 * i) for i in range(n))),
        value(base + 4, bytes(i % 3 for i in range(n))),
        value(base + 5, bytes((i + 1) % 3 for i in range(n))),
        value(base + 6, b"".join(i32((i + 2) % 3) for i in range(n))),
    ]
    return b"".join(regs), b"".join(vals), list(range(base, base + 7))


def corpus():
    seeds = {}

    regs, vals, ids = all_ports()
    seeds["scalars_echo"] = (regs + vals + register_function(1, "echo", -9, ids, ids) + call(1, 10) + call(1, 20)
                             + rename(1, "echo") + call(1, 30) + shutdown())

    regs, vals, ids = all_ports(10, (2, 3))
    seeds["arrays_echo"] = regs + vals + register_function(7, "echo", -12, ids, ids) + call(7, 1 << 32) + call(7, 5)

    regs, vals, ids = all_ports(20)
    seeds["scalars_shapes"] = (regs + vals + register_function(2, "shapes", 0, ids, ids) + call(2, 1) + call(2, 2)
                               + call(2, 3) + call(2, 4))

    seeds["errors_repeat"] = (register_function(3, "fails", -9, [], []) + call(3, 1) + call(3, 2)
                              + register_function(4, "echo", -9, [], []) + call(4, 3) + call(3, 4))

    seeds["call_as"] = (std_logic(5, "a/b", (4,)) + value(5, bytes([2, 3, 2, 3])) + register_function(9, "fails", 3, [5], [5])
                        + call_as(9, 7, "echo") + call(9, 8) + call_as(9, 9, "shapes") + call_as(9, 10, "nosuchfunction"))

    seeds["int64_time"] = (time_port(1, "t", -15) + value(1, struct.pack("<q", -5)) + register_function(1, "echo", -15, [1], [1])
                           + call(1, -1) + call(1, 0x7FFFFFFFFFFF))

    seeds["enum8_257_labels"] = (enum8(1, "wide", 0, 0, ["l%d" % i for i in range(257)]) + value(1, b"\xff")
                                 + register_function(1, "echo", -9, [1], [1]) + call(1, 1))
    seeds["enum32_negative"] = (enum32(1, "neg", -2, 1, ["m2", "m1", "z", "p1"], (3,)) + value(1, i32(-2) + i32(0) + i32(1))
                                + register_function(1, "echo", -9, [1], [1]) + call(1, 1))
    seeds["charlit_high"] = (char_literal(1, "hi", 200, 202, "\xe9\xea\xeb") + value(1, b"\xc9")
                             + register_function(1, "echo", -9, [1], [1]) + call(1, 1))

    seeds["duplicates"] = (std_logic(3, "x") + integer(3, "y", 0, 1) + value(3, b"\x03")
                           + register_function(1, "echo", 0, [3], [3]) + register_function(1, "fails", 0, [], [])
                           + call(1, 1))
    seeds["empty_port"] = std_logic(1, "e", (0, 5)) + value(1, b"") + register_function(1, "echo", 0, [1, 2], [1, 2]) + call(1, 1)
    seeds["missing_values"] = std_logic(1, "never") + register_function(1, "echo", 0, [1], []) + call(1, 1)
    seeds["stale_function"] = call(42, 1)
    seeds["stale_signal"] = value(42, b"\x00")
    seeds["bad_code"] = u8(CODE["portValue"] + 1)
    seeds["server_code"] = u8(CODE["replyNextTime"])
    return seeds


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in corpus().items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
