"""Each failure a user can meet: connecting, the handshake, the pipe, the server's answers and silences,
and values that do not fit their ports. Peers that are no Vindar server are plain loopback listeners
of the test's own, since that is what such a peer is."""

import contextlib
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

import vindar
from vindar import wire

from conftest import PATIENCE, ZelmarHost, private_runtime_dir


@contextlib.contextmanager
def peer(serve):
    """A loopback listener that runs serve(connection) for its first client, on a thread, and closes
    the connection when serve returns."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(PATIENCE)

    def run():
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(PATIENCE)
            try:
                serve(connection)
            except OSError:
                pass

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    try:
        yield f"127.0.0.1:{listener.getsockname()[1]}"
    finally:
        listener.close()
        thread.join(PATIENCE)


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def answering(answer: bytes):
    def serve(connection):
        read_exactly(connection, 7)
        connection.sendall(answer)
    return serve


HANDSHAKES = {
    "cross-version": (answering(bytes([202])), wire.HANDSHAKE_VERSION),
    "cross-platform": (answering(bytes([203])), wire.HANDSHAKE_PLATFORM),
    "accepted with wrong answer bytes": (answering(bytes([201, 0x7E, 0x29, 0])), wire.HANDSHAKE_NOT_A_SERVER),
    "some other byte": (answering(bytes([7])), wire.HANDSHAKE_NOT_A_SERVER),
    "closes at once": (lambda connection: None, wire.HANDSHAKE_NOT_A_SERVER),
    "closes after half the answer": (answering(bytes([201, 0x7E])), wire.HANDSHAKE_NOT_A_SERVER),
    "stays silent": (lambda connection: read_exactly(connection, 8), wire.HANDSHAKE_NOT_A_SERVER),
}


@pytest.mark.parametrize("serve, text", HANDSHAKES.values(), ids=HANDSHAKES.keys())
def test_handshake_failure_carries_the_handshakes_text(serve, text):
    with peer(serve) as address:
        began = time.monotonic()
        with pytest.raises(vindar.HandshakeError) as failure:
            vindar.connect(address, timeout=1.0)
        assert str(failure.value) == text
        assert time.monotonic() - began < PATIENCE


def test_handshake_sends_the_client_greeting():
    got = []
    with peer(lambda connection: got.append(read_exactly(connection, 7))) as address:
        with pytest.raises(vindar.HandshakeError):
            vindar.connect(address, timeout=1.0)
    assert got == [bytes([200, 0x56, 0xD1, 0x3A, 1, 0, 87])]


def test_connect_to_a_port_nobody_listens_on():
    # A bound socket that never listens refuses connections, and holds the port meanwhile.
    with socket.socket() as bound:
        bound.bind(("127.0.0.1", 0))
        address = f"127.0.0.1:{bound.getsockname()[1]}"
        with pytest.raises(vindar.ConnectError, match=f"Could not connect to {address}: Connection refused"):
            vindar.connect(address)


@pytest.mark.parametrize("address", ["127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:http", ":4449",
                                     4449])
def test_bad_address(address):
    with pytest.raises(vindar.ConnectError, match="Bad address"):
        vindar.connect(address)


def test_unknown_host():
    with pytest.raises(vindar.ConnectError, match="Could not find the host no-such-host.invalid"):
        vindar.connect("no-such-host.invalid:4449")


# --- the pipe ---

def test_pipe_without_a_server(tmp_path_factory, monkeypatch):
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(private_runtime_dir(tmp_path_factory)))
    with pytest.raises(vindar.ConnectError) as failure:
        vindar.connect_pipe()
    socket_path = f"{os.environ['XDG_RUNTIME_DIR']}/vindar-pipes/{vindar.PIPE_NAME[9:].lower()}.sock"
    assert str(failure.value) == (f"Could not open pipe {vindar.PIPE_NAME}: The file or pipe does not exist"
                                  f" (socket {socket_path}).")


def test_pipe_too_long_for_this_system_names_the_path_and_the_limit(tmp_path_factory, monkeypatch):
    runtime = private_runtime_dir(tmp_path_factory) / ("r" * 81)
    runtime.mkdir(mode=0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    with pytest.raises(vindar.ConnectError) as failure:
        vindar.connect_pipe()
    socket_path = f"{runtime}/vindar-pipes/{vindar.PIPE_NAME[9:].lower()}.sock"
    assert str(failure.value).startswith(
        f"Could not open pipe {vindar.PIPE_NAME}: The name is too long: its socket {socket_path} has"
        f" {len(socket_path)} characters, and this system takes at most 107")


def test_pipe_a_simulator_that_follows_another_at_once_gets_in(pipe_host):
    for _ in range(100):
        vindar.connect_pipe(wait=PATIENCE).close()
        vindar.connect_pipe().close()


def test_pipe_in_a_directory_others_may_enter(tmp_path_factory, monkeypatch):
    runtime = private_runtime_dir(tmp_path_factory)
    (runtime / "vindar-pipes").mkdir(mode=0o755)
    (runtime / "vindar-pipes").chmod(0o755)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    with pytest.raises(vindar.ConnectError, match="Access to the object was refused"):
        vindar.connect_pipe()


@pytest.mark.parametrize("name", ["pipe", "\\\\.\\pipe\\", "\\\\.\\pipe\\a/b", "\\\\.\\pipe\\a\\b"])
def test_pipe_name_that_is_no_pipe_name(name):
    with pytest.raises(vindar.ConnectError, match="The name is not valid"):
        vindar.connect_pipe(name)


def test_pipe_busy_while_another_simulator_holds_it(pipe_host):
    with vindar.connect_pipe(wait=PATIENCE):
        began = time.monotonic()
        with pytest.raises(vindar.ConnectError, match="Every instance of the pipe is busy"):
            vindar.connect_pipe(wait=0.3)
        assert time.monotonic() - began < PATIENCE


def test_pipe_waiting_client_gets_in_once_the_first_leaves(pipe_host):
    first = vindar.connect_pipe(wait=PATIENCE)
    got = []
    waiter = threading.Thread(target=lambda: got.append(vindar.connect_pipe(wait=PATIENCE, reply_timeout=PATIENCE)))
    waiter.start()
    first.close()
    waiter.join(PATIENCE + 5)
    assert len(got) == 1
    with got[0] as second:
        echo = second.function("pyecho")
        assert second.call(echo, 1).ok


def test_pipe_name_ignores_case(pipe_host):
    with vindar.connect_pipe(vindar.PIPE_NAME.lower(), wait=PATIENCE, reply_timeout=PATIENCE) as client:
        assert client.call(client.function("pyecho"), 1).ok


# --- statuses and the server's texts ---

def test_error_then_same_error_then_a_new_error(connect):
    client = connect()
    why = client.std_logic("/tb/why", 2)
    fails = client.function("pyecho", reads=[why])
    first = client.call(fails, 1, {why: "01"})
    again = client.call(fails, 2)
    other = client.call(fails, 3, {why: "10"})
    assert (first.status, first.error) == (vindar.Status.ERROR, "pyecho: 01")
    assert (again.status, again.error) == (vindar.Status.SAME_ERROR, "pyecho: 01")
    assert (other.status, other.error) == (vindar.Status.ERROR, "pyecho: 10")
    assert not first.ok and not again.ok


def test_function_that_does_not_exist(connect):
    client = connect()
    reply = client.call(client.function("no_such_function"), 5)
    assert reply.status is vindar.Status.ERROR
    assert "no_such_function" in reply.error


def test_check_raises_with_the_function_name_time_and_text(connect):
    client = connect()
    why = client.std_logic("/tb/why")
    fails = client.function("pyecho", reads=[why])
    with pytest.raises(vindar.FunctionError) as failure:
        client.call(fails, 42, {why: "X"}, check=True)
    assert str(failure.value) == "Zelmar function pyecho failed at 42 ns: pyecho: X"
    assert failure.value.function == "pyecho" and failure.value.error == "pyecho: X"
    assert client.call(fails, 43, {why: "1"}).status is vindar.Status.ERROR  # still connected


def interrupt_the_wait(client, echo, x):
    """A Ctrl-C that comes while the call waits for its reply."""
    read = client._stream.read

    def interrupted(*args):
        client._stream.read = read
        raise KeyboardInterrupt

    client._stream.read = interrupted
    with pytest.raises(KeyboardInterrupt):
        client.call(echo, 2, {x: 2})


def give_a_timeout_that_is_no_number(client, echo, x):
    with pytest.raises(vindar.VindarError, match="The reply timeout '1' is not a number of seconds"):
        client.call(echo, 2, {x: 2}, timeout="1")


@pytest.mark.parametrize("interrupt", [interrupt_the_wait, give_a_timeout_that_is_no_number])
def test_a_call_that_did_not_read_its_reply_never_hands_it_to_the_next(connect, interrupt):
    """The next call gets its own answer, or the connection is gone: never the answer of the call
    before it."""
    client = connect()
    x = client.integer("/tb/x")
    echo = client.function("pyecho", reads=[x], drives=[x])
    assert client.call(echo, 1, {x: 1})[x] == 1
    interrupt(client, echo, x)
    try:
        reply = client.call(echo, 3, {x: 3})
    except vindar.ConnectionClosed:
        assert client.closed
    else:
        assert reply[x] == 3


def test_a_call_before_a_read_port_has_a_value_is_refused_before_sending(connect):
    client = connect()
    a, b = client.integer("/tb/a"), client.integer("/tb/b")
    echo = client.function("pyecho", reads=[a, b], drives=[a])
    with pytest.raises(vindar.VindarError) as failure:
        client.call(echo, 1, {a: 1})
    assert str(failure.value) == "port /tb/b has no value yet: send one before the call"
    client.send(b, 2)
    assert client.call(echo, 2, {a: 5})[a] == 5  # nothing of the refused call went out
    assert client.call(echo, 3)[a] == 5  # a value the server holds counts, sent or answered


@pytest.mark.parametrize("tnext, status, next_time", [
    (2.0e-7, vindar.Status.NEXT_TIME, 200),
    (2.5e-9, vindar.Status.NEXT_TIME, 3),
    (1e-9, vindar.Status.NEXT_TIME, 1),
    (0.0, vindar.Status.NO_NEXT_TIME, None),
    (-1e-6, vindar.Status.NO_NEXT_TIME, None),
])
def test_next_time(connect, tnext, status, next_time):
    client = connect()
    port = client.real("/tb/tnext")
    echo = client.function("pyecho", reads=[port], precision=-9)
    reply = client.call(echo, 100, {port: tnext})
    assert (reply.status, reply.next_time) == (status, next_time)


def test_call_as_and_rename(connect):
    client = connect()
    why = client.std_logic("/tb/why")
    function = client.function("no_such_function", reads=[why])
    client.send(why, "1")
    assert client.call(function, 1, name="pyecho").error == "pyecho: 1"
    assert "no_such_function" in client.call(function, 2).error
    client.rename(function, "pyecho")
    assert client.call(function, 3).error == "pyecho: 1"
    assert client.call(function, 4).status is vindar.Status.SAME_ERROR


def test_server_ends_the_connection_on_a_value_it_cannot_convert(connect):
    """The function answers a text for an integer port: the server ends the connection, silently."""
    client = connect()
    out = client.std_logic("/tb/v", 4)
    back = client.integer("/other/v")
    echo = client.function("pyecho", reads=[out], drives=[back])
    with pytest.raises(vindar.ConnectionClosed, match="closed the connection"):
        client.call(echo, 1, {out: "0101"})
    assert client.closed
    with pytest.raises(vindar.ConnectionClosed):
        client.call(echo, 2)
    client.close()  # closing what the server ended is no error


def test_close_says_goodbye(tcp_host):
    """The server logs how a connection ended, and the status shows it once: a client that closes says
    goodbye rather than dropping its socket. The log may come a moment after the connection count
    falls, so the status is asked again until it shows (bounded)."""
    since = tcp_host.mark()
    client = vindar.connect(tcp_host.address)
    client.close()
    deadline = time.monotonic() + PATIENCE
    while "Remote Shutdown requested!" not in tcp_host.output[since:] and time.monotonic() < deadline:
        mark = tcp_host.mark()
        tcp_host.command("vindar('status')")
        tcp_host.wait_for(r"is running on port \d+ with \d+ connections?", mark)
    assert "Remote Shutdown requested!" in tcp_host.output[since:]
    assert client.closed


def test_server_that_stops_ends_a_waiting_client():
    host = ZelmarHost()
    try:
        client = vindar.connect(host.address, reply_timeout=PATIENCE)
        echo = client.function("pyecho")
        assert client.call(echo, 1).ok
        host.command("vindar('stop')")
        host.wait_for(r"Vindar server was shutdown")
        with pytest.raises(vindar.ConnectionClosed):
            client.call(echo, 2)
    finally:
        host.stop()


def test_silent_server_gives_a_reply_timeout():
    def accept_then_ignore(connection):
        read_exactly(connection, 7)
        connection.sendall(bytes([201]) + wire.ANSWER)
        read_exactly(connection, 1 << 20)

    with peer(accept_then_ignore) as address:
        client = vindar.connect(address, reply_timeout=0.3)
        function = client.function("f")
        began = time.monotonic()
        with pytest.raises(vindar.ReplyTimeout, match="No reply from the server within 0.3 s"):
            client.call(function, 1)
        assert time.monotonic() - began < PATIENCE
        assert client.closed


BAD_REPLIES = {
    "an unknown code": bytes([26]),
    "a code only a client sends": bytes([4]),
    "a value for a port never registered": bytes([25]) + wire.i32.pack(99) + b"\x02",
    "a value for a port the function does not drive": bytes([25]) + wire.i32.pack(2) + b"\x02",
    "a std_logic code past the table": bytes([25]) + wire.i32.pack(1) + b"\x09" + bytes([7]),
    "the same port twice": bytes([25]) + wire.i32.pack(1) + b"\x02" + bytes([25]) + wire.i32.pack(1) + b"\x02",
}


@pytest.mark.parametrize("reply", BAD_REPLIES.values(), ids=BAD_REPLIES.keys())
def test_reply_no_server_sends(reply):
    def serve(connection):
        read_exactly(connection, 7)
        connection.sendall(bytes([201]) + wire.ANSWER)
        connection.recv(4096)
        connection.sendall(reply)
        read_exactly(connection, 1 << 20)  # open until the client ends it

    with peer(serve) as address:
        client = vindar.connect(address, reply_timeout=PATIENCE)
        driven = client.std_logic("/tb/a")
        other = client.std_logic("/tb/b")
        function = client.function("f", reads=[other], drives=[driven])
        with pytest.raises(vindar.ProtocolError, match="Bad reply from the server"):
            client.call(function, 1, {other: "0"})
        assert client.closed


# --- values that do not fit, and registrations the server would drop ---

VALUE_FAILURES = {
    "std_logic too short": (lambda c: c.std_logic("/tb/v", 4), "010", "length 3 needs to be 4"),
    "std_logic bad character": (lambda c: c.std_logic("/tb/v", 3), "01Q", "'Q' is not a std_logic character"),
    "std_logic int too wide": (lambda c: c.std_logic("/tb/v", 4), 16, "16 does not fit in 4 bits"),
    "std_logic int too negative": (lambda c: c.std_logic("/tb/v", 4), -9, "-9 does not fit in 4 bits"),
    "std_logic list": (lambda c: c.std_logic("/tb/v", 2), ["0", "1"], "needs to be a text"),
    "std_logic not 8-bit": (lambda c: c.std_logic("/tb/v", 1), "\u2713", "not 8-bit"),
    "integer outside its range": (lambda c: c.integer("/tb/v", 0, 255), 256, "256 is outside 0 to 255"),
    "integer outside 32 bits": (lambda c: c.integer("/tb/v"), 2**31, "outside -2147483648 to 2147483647"),
    "integer from a float": (lambda c: c.integer("/tb/v"), 2.5, "2.5 (float) needs to be an int"),
    "integer array too long": (lambda c: c.integer("/tb/v", dims=2), [1, 2, 3], "3 elements needs to be 2"),
    "integer array from a scalar": (lambda c: c.integer("/tb/v", dims=2), 1, "needs to be a sequence of 2"),
    "real from a text": (lambda c: c.real("/tb/v"), "1.0", "needs to be a float"),
    "real scalar from two": (lambda c: c.real("/tb/v"), [1.0, 2.0], "2 elements needs to be one"),
    "time from a float": (lambda c: c.time("/tb/v", -9), 1.5, "needs to be an int"),
    "character literal unknown": (lambda c: c.char_literal("/tb/v", "abc"), "d", "'d' is not one of its literals"),
    "enum unknown label": (lambda c: c.enum("/tb/v", ["idle", "run"]), "RUN", "'RUN' is not one of its labels"),
    "enum index out of range": (lambda c: c.enum("/tb/v", ["idle", "run"]), 2, "index 2 is outside 0 to 1"),
    "enum array from one label": (lambda c: c.enum("/tb/v", ["idle", "run"], 2), "idle", "needs to be a list"),
}


@pytest.mark.parametrize("register, value, text", VALUE_FAILURES.values(), ids=VALUE_FAILURES.keys())
def test_value_that_does_not_fit_is_refused_and_nothing_is_sent(tcp_host, register, value, text):
    with vindar.connect(tcp_host.address, reply_timeout=PATIENCE) as client:
        port = register(client)
        echo = client.function("pyecho", reads=[port], drives=[port])
        with pytest.raises(vindar.PortValueError, match="Port /tb/v: .*" + text.replace("(", r"\(").replace(")", r"\)")
                           .replace(".", r"\.").replace("[", r"\[")):
            client.send(port, value)
        # The connection is still in step: the next call works and shows no value arrived.
        why = client.std_logic("/tb/why", 1)
        probe = client.function("pyecho", reads=[why])
        assert client.call(probe, 1, {why: "1"}).error == "pyecho: 1"


REGISTRATION_FAILURES = {
    "negative dimension": lambda c: c.std_logic("/tb/v", -1),
    "port larger than a reply may be": lambda c: c.real("/tb/v", (1 << 16, 1 << 16)),
    "integer bound past 32 bits": lambda c: c.integer("/tb/v", 0, 2**31),
    "time precision past a byte": lambda c: c.time("/tb/v", 128),
    "no literals": lambda c: c.char_literal("/tb/v", ""),
    "literal indices past a byte": lambda c: c.char_literal("/tb/v", "ab", low=255),
    "no labels": lambda c: c.enum("/tb/v", []),
    "one label at 0 in one byte": lambda c: c.enum("/tb/v", ["only"], width=1),
    "labels past a byte in one byte": lambda c: c.enum("/tb/v", [str(i) for i in range(257)], width=1),
    "a port id taken": lambda c: (c.std_logic("/tb/a", id=3), c.integer("/tb/b", id=3)),
    "a function id taken": lambda c: (c.function("f", id=1), c.function("g", id=1)),
    "a port of another connection": lambda c: c.function("f", reads=[vindar.StdLogicPort(1, "/x")]),
}


@pytest.mark.parametrize("register", REGISTRATION_FAILURES.values(), ids=REGISTRATION_FAILURES.keys())
def test_registration_refused_before_it_is_sent(tcp_host, register):
    with vindar.connect(tcp_host.address, reply_timeout=PATIENCE) as client:
        with pytest.raises(vindar.VindarError):
            register(client)
        assert client.call(client.function("pyecho"), 1).ok


def test_client_works_without_numpy():
    """NumPy is optional: with it hidden, the client imports and converts lists as always."""
    code = ("import sys; sys.modules['numpy'] = None\n"
            "import vindar.ports as p\n"
            "port = p.RealPort(1, '/v', 2)\n"
            "assert p._np is None\n"
            "assert port.decode(port.encode([1, 2.5])) == [1.0, 2.5]\n")
    subprocess.run([sys.executable, "-c", code], check=True, timeout=PATIENCE,
                   env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(vindar.__file__))))
