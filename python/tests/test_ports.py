"""Every port type both ways, over TCP and the pipe: a Python value goes to the Zelmar function pyecho,
which prints what Zelmar received and sends it back; the test checks both halves."""

import pytest

import vindar

try:
    import numpy as np
except ImportError:  # the NumPy rows are skipped without it
    np = None

STATES = ["idle", "run", "stop"]


# (how to register the port, the value sent, what Zelmar shows: "CLASS DIMS VALUE", the value back)
CASES = {
    "std_logic scalar": (lambda c: c.std_logic("/tb/dut/v"), "1", "char 1x1 '1'", "1"),
    "std_logic scalar, lower case": (lambda c: c.std_logic("/tb/dut/v"), "h", "char 1x1 'H'", "H"),
    "std_logic vector, all nine": (lambda c: c.std_logic("/tb/dut/v", 9), "UX01ZWLH-", "char 9x1 'UX01ZWLH-'",
                                   "UX01ZWLH-"),
    "std_logic vector, lower case": (lambda c: c.std_logic("/tb/dut/v", 6), "uxzwlh", "char 6x1 'UXZWLH'",
                                     "UXZWLH"),
    "std_logic vector from a negative int": (lambda c: c.std_logic("/tb/dut/v", 4), -3, "char 4x1 '1101'", "1101"),
    "std_logic vector from an int": (lambda c: c.std_logic("/tb/dut/v", 16), 0xBEEF, "char 16x1 '1011111011101111'",
                                     "1011111011101111"),
    "std_logic two dimensions": (lambda c: c.std_logic("/tb/dut/v", (2, 3)), "01XZ10", "char 3x2 '01XZ10'",
                                 "01XZ10"),
    "std_logic empty vector": (lambda c: c.std_logic("/tb/dut/v", 0), "", "char 0x1 ''", ""),
    "integer scalar at its low bound": (lambda c: c.integer("/tb/dut/v", -8, 7), -8, "int32 1x1 -8", -8),
    "integer array at the 32-bit bounds": (lambda c: c.integer("/tb/dut/v", dims=2), [2**31 - 1, -2**31],
                                           "int32 2x1 2147483647 -2147483648", [2**31 - 1, -2**31]),
    "integer descending range": (lambda c: c.integer("/tb/dut/v", 7, 0), 5, "int32 1x1 5", 5),
    "real scalar": (lambda c: c.real("/tb/dut/v"), 0.1, "double 1x1 0.10000000000000001", 0.1),
    "real from an int": (lambda c: c.real("/tb/dut/v"), -3, "double 1x1 -3", -3.0),
    "real array, infinities": (lambda c: c.real("/tb/dut/v", 3), [1.5, float("inf"), -float("inf")],
                               "double 3x1 1.5 inf -inf", [1.5, float("inf"), -float("inf")]),
    "time in nanoseconds": (lambda c: c.time("/tb/dut/v", -9), 1500, "double 1x1 1.5e-06", 1500),
    "time array in picoseconds": (lambda c: c.time("/tb/dut/v", -12, 2), [0, 2**40],
                                  "double 2x1 0 1.099511627776", [0, 2**40]),
    "character literal array": (lambda c: c.char_literal("/tb/dut/v", "abc", 2), "ca", "char 2x1 'ca'", "ca"),
    "character literal from a low index": (lambda c: c.char_literal("/tb/dut/v", "xyz", low=5), "z",
                                           "char 1x1 'z'", "z"),
    "enum8 scalar": (lambda c: c.enum("/tb/dut/v", STATES), "run", "char 1x3 'run'", "run"),
    "enum8 scalar from its index": (lambda c: c.enum("/tb/dut/v", STATES), 2, "char 1x4 'stop'", "stop"),
    "enum8 array": (lambda c: c.enum("/tb/dut/v", STATES, 2), ["stop", "idle"], "cell 2x1 {'stop' 'idle'}",
                    ["stop", "idle"]),
    "enum8 of 256 labels, the last": (lambda c: c.enum("/tb/dut/v", [f"s{i}" for i in range(256)]), "s255",
                                      "char 1x4 's255'", "s255"),
    "enum32 from a negative low": (lambda c: c.enum("/tb/dut/v", ["neg", "zero", "pos"], low=-1), "pos",
                                   "char 1x3 'pos'", "pos"),
    "enum32 of one label at 0": (lambda c: c.enum("/tb/dut/v", ["only"]), "only", "char 1x4 'only'", "only"),
    "enum32 array by choice": (lambda c: c.enum("/tb/dut/v", STATES, 3, width=4), ["run", "idle", "stop"],
                               "cell 3x1 {'run' 'idle' 'stop'}", ["run", "idle", "stop"]),
}

NUMPY_CASES = {
    "integer from an int16 array": (lambda c: c.integer("/tb/dut/v", dims=3), lambda: np.array([-1, 0, 300], np.int16),
                                    "int32 3x1 -1 0 300", [-1, 0, 300]),
    "real from a 2x3 array, row-major": (lambda c: c.real("/tb/dut/v", (2, 3)),
                                         lambda: np.arange(1.0, 7.0).reshape(2, 3), "double 3x2 1 2 3 4 5 6",
                                         [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
    "time from an int64 array": (lambda c: c.time("/tb/dut/v", -15, 2), lambda: np.array([7, -7], np.int64),
                                 "double 2x1 7.0000000000000001e-15 -7.0000000000000001e-15", [7, -7]),
    "enum from an index array": (lambda c: c.enum("/tb/dut/v", STATES, 2), lambda: np.array([1, 2]),
                                 "cell 2x1 {'run' 'stop'}", ["run", "stop"]),
    "real scalar from a numpy float": (lambda c: c.real("/tb/dut/v"), lambda: np.float32(0.5), "double 1x1 0.5", 0.5),
}


def round_trip(connect, register, value):
    client = connect()
    port = register(client)
    echo = client.function("pyecho", reads=[port], drives=[port])
    mark = connect.host.mark()
    reply = client.call(echo, 10, {port: value}, check=True)
    connect.host.wait_for(r"^pyecho end", mark)
    return port, reply, connect.host.lines("pyecho v: ", mark)


@pytest.mark.parametrize("register, value, shown, back", CASES.values(), ids=CASES.keys())
def test_value_reaches_zelmar_and_comes_back(connect, register, value, shown, back):
    port, reply, seen = round_trip(connect, register, value)
    assert seen == [shown]
    assert reply[port] == back
    assert reply["v"] == back
    assert reply.status is vindar.Status.NO_NEXT_TIME


@pytest.mark.skipif(np is None, reason="numpy not installed")
@pytest.mark.parametrize("register, make, shown, back", NUMPY_CASES.values(), ids=NUMPY_CASES.keys())
def test_numpy_value_reaches_zelmar_and_comes_back(connect, register, make, shown, back):
    port, reply, seen = round_trip(connect, register, make())
    assert seen == [shown]
    assert reply[port] == back


def test_port_information_shows_each_definition(tcp_host):
    """What each registration told the server, as the function's port information shows it."""
    with vindar.connect(tcp_host.address, reply_timeout=20) as client:
        n = client.integer("/top/dut/n", -8, 7)
        c = client.char_literal("/top/dut/c", "01xz", 2)
        s = client.enum("/top/dut/s", STATES)
        t = client.time("/top/dut/t", -12)
        q = client.std_logic("/top/dut/q", (2, 8))
        echo = client.function("pyecho", reads=[n, c, t], drives=[s, c], precision=-12)
        mark = tcp_host.mark()
        client.call(echo, 0, {n: 0, c: "0z", s: "idle", t: 0}, check=True)
        tcp_host.wait_for(r"^pyecho end", mark)
        info = tcp_host.lines("pyecho info ", mark)
        assert info == [
            "out.n.type: 'integer'", "out.n.left: -8", "out.n.right: 7", "out.n.size: ",
            "out.t.type: 'time'", "out.t.size: ",
            "in.s.type: 'enum'", "in.s.label: {'idle' 'run' 'stop'}", "in.s.size: ",
            "inout.c.type: 'cliteral'", "inout.c.label: '01xz'", "inout.c.size: 2",
            "tscale: 9.9999999999999998e-13",
        ]
        assert q.count == 16


@pytest.mark.parametrize("when", [0, 150, 2**32 + 5, 2**62])
def test_call_time_reaches_zelmar(int64_host, when):
    with vindar.connect(int64_host.address, reply_timeout=20) as client:
        echo = client.function("pyecho")
        mark = int64_host.mark()
        client.call(echo, when, check=True)
        int64_host.wait_for(r"^pyecho end", mark)
        assert int64_host.lines("pyecho time: ", mark) == [f"int64 {when}"]


def test_time_port_counts_as_int64_when_the_server_says_so(int64_host):
    with vindar.connect(int64_host.address, reply_timeout=20) as client:
        t = client.time("/tb/t", -9, 2)
        echo = client.function("pyecho", reads=[t], drives=[t])
        mark = int64_host.mark()
        reply = client.call(echo, 1, {t: [2**62, -1]}, check=True)
        int64_host.wait_for(r"^pyecho end", mark)
        assert int64_host.lines("pyecho t: ", mark) == [f"int64 2x1 {2**62} -1"]
        assert reply[t] == [2**62, -1]


def test_only_ports_the_function_drives_come_back(connect):
    client = connect()
    a = client.std_logic("/tb/a", 2)
    b = client.integer("/tb/b")
    echo = client.function("pyecho", reads=[a, b], drives=[a])
    reply = client.call(echo, 1, {a: "10", b: 4}, check=True)
    assert list(reply.values) == [a]
    assert b not in reply and reply.get(b) is None
    with pytest.raises(KeyError):
        reply[b]


def test_values_persist_between_calls_and_the_latest_counts(connect):
    client = connect()
    n = client.integer("/tb/n", dims=2)
    echo = client.function("pyecho", reads=[n], drives=[n])
    client.send(n, [1, 2])
    client.send(n, [3, 4])
    assert client.call(echo, 1)[n] == [3, 4]
    assert client.call(echo, 2)[n] == [3, 4]


def test_vadd_adds_what_a_script_sends(connect):
    """The client as a script would use it, on an example model of its own: two bytes into vadd, the
    nine-bit sum back."""
    client = connect()
    a = client.std_logic("/tb/dut/a", 8)
    b = client.std_logic("/tb/dut/b", 8)
    total = client.std_logic("/tb/dut/sum", 9)
    add = client.function("vadd", reads=[a, b], drives=[total])
    assert client.call(add, 10, {a: "11111111", b: 1}, check=True)[total] == "100000000"
    assert client.call(add, 20, {b: "0000000X"}, check=True)[total] == "XXXXXXXXX"
