"""Golden bytes: the Python client and the C++ client (client/, driven by models/wire_script.cpp) send
the same bytes for the same registrations, values and calls, and find a pipe at the same place."""

import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import threading

import pytest

import vindar
from vindar import transport, wire

from conftest import BUILD, PATIENCE

WIRE_SCRIPT = BUILD / "bin" / "wire_script"


def captured(run_client) -> bytes:
    """Every byte a client sends to a loopback peer that answers the handshake and then each of the
    script's three calls with "no next time" (sent at once: each client reads one reply per call)."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(PATIENCE)
    received = bytearray()

    def serve():
        connection, _ = listener.accept()
        with connection:
            connection.settimeout(PATIENCE)
            while len(received) < len(wire.CLIENT_HELLO):
                received.extend(connection.recv(64))
            connection.sendall(bytes([wire.GREETING + 1]) + wire.ANSWER + bytes([wire.REPLY_NO_NEXT_TIME]) * 3)
            while chunk := connection.recv(65536):
                received.extend(chunk)

    peer = threading.Thread(target=serve)
    peer.start()
    try:
        run_client(listener.getsockname()[1])
    finally:
        peer.join(PATIENCE)
        listener.close()
    return bytes(received)


def python_script(port):
    with vindar.connect(f"127.0.0.1:{port}", reply_timeout=PATIENCE) as c:
        a = c.std_logic("/tb/dut/a", 8, id=1)
        s = c.std_logic("/tb/dut/s", id=2)
        i = c.integer("/tb/dut/i", -5, 1000, id=3)
        r = c.real("/tb/dut/r", 2, id=4)
        t = c.time("/tb/dut/t", -12, id=5)
        ch = c.char_literal("/tb/dut/c", "abc", 3, id=6)
        e = c.enum("/tb/dut/e", ["idle", "run"], id=7)
        w = c.enum("/tb/dut/w", ["only"], id=8)
        model = c.function("model", reads=[a, s, i, r, t, ch, e, w], drives=[a, i], precision=-9, id=1)
        c.call(model, 1234567890123, {a: "01XZ01LH", s: "U", i: -5, r: [2.5, -0.125], t: 1234567890123, ch: "cab",
                                      e: "run", w: "only"})
        c.call(model, -7, {i: -5})
        c.rename(model, "other")
        c.call(model, 5, name="third")


def test_both_clients_send_the_same_bytes():
    if not WIRE_SCRIPT.exists():
        pytest.fail(f"{WIRE_SCRIPT} is missing: build the project first")
    cpp = captured(lambda port: subprocess.run([str(WIRE_SCRIPT), "tcp", str(port)], check=True, timeout=PATIENCE))
    python = captured(python_script)
    assert cpp.startswith(wire.CLIENT_HELLO) and cpp.endswith(bytes([wire.REMOTE_SHUTDOWN]))
    assert python.hex(" ") == cpp.hex(" ")


@pytest.fixture
def short_path():
    """A folder with a short path, so that a pipe's socket path fits an AF_UNIX address."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="vp-"))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def private(path, mode=0o700):
    path.mkdir(exist_ok=True)
    path.chmod(mode)
    return path


@pytest.mark.parametrize("runtime, tmpdir", [
    ("own", None),        # $XDG_RUNTIME_DIR/vindar-pipes
    (None, "own"),        # no runtime folder: vindar-pipes-UID under $TMPDIR
    ("open", "own"),      # a runtime folder others may write to is not used
    ("relative", None),   # nor one that is no absolute path; nor a relative TMPDIR
    (None, "relative"),
])
@pytest.mark.parametrize("name", [wire.PIPE_NAME, "\\\\.\\PIPE\\Mixed_Case", "\\\\.\\pipe\\a/b", "pipe"])
def test_both_clients_find_a_pipe_at_the_same_place(short_path, monkeypatch, runtime, tmpdir, name):
    tmp_path = short_path
    places = {"own": str(private(tmp_path / "own")), "open": str(private(tmp_path / "open", 0o777)),
              "relative": "relative/folder", None: None}
    for variable, value in (("XDG_RUNTIME_DIR", places[runtime]), ("TMPDIR", places[tmpdir])):
        if value is None:
            monkeypatch.delenv(variable, raising=False)
        else:
            monkeypatch.setenv(variable, value)
    directory = transport.pipe_directory()
    if directory.startswith(str(tmp_path)):
        private(tmp_path / directory)  # the server's folder, there to be found
    leaf = transport._pipe_name(name)
    code, *paths = subprocess.run([str(WIRE_SCRIPT), "locate", name], check=True, capture_output=True, text=True,
                                  timeout=PATIENCE).stdout.split()
    if leaf is None:
        assert code == "123"  # ERROR_INVALID_NAME
    elif code == "206":  # ERROR_FILENAME_EXCED_RANGE: past what an AF_UNIX address holds
        assert len(f"{directory}/{leaf}.sock".encode()) >= transport._SUN_PATH_MAX
    elif code == "0":
        assert paths == [f"{directory}/{leaf}.sock", f"{directory}/{leaf}.lock"]
    else:
        # Only the machine's own /tmp folder can be missing here; both then find nothing.
        assert code == "2" and not os.path.isdir(directory) and directory.startswith("/tmp/"), (code, directory)
