"""Fixtures of the Python client's tests: a real zelmar host with a Vindar server, over TCP or over the
pipe, in its own process. The build directory is VINDAR_BUILD (default: build/ of the repository)."""

import os
import pathlib
import re
import signal
import subprocess
import threading
import time

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VINDAR_BUILD", REPO / "build"))
ZELMAR = BUILD / "bin" / "zelmar"
PATIENCE = 20.0  # seconds any wait in these tests may last before it fails


class ZelmarHost:
    """bin/zelmar reading commands from a pipe, its console collected by a thread. The server's
    threads run their calls whenever the host waits for input, so the host stays responsive between
    commands."""

    def __init__(self, server_command: str, env=None):
        if not ZELMAR.exists():
            pytest.fail(f"{ZELMAR} is missing: build the project first (or set VINDAR_BUILD)")
        self.process = subprocess.Popen([str(ZELMAR), "-e", server_command], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                        cwd=str(BUILD / "bin"))
        self._output = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_for(r"is running")
        found = re.search(r"running on port (\d+)", self.output)
        self.address = f"127.0.0.1:{found.group(1)}" if found else None

    def _read(self):
        for line in iter(self.process.stdout.readline, b""):
            with self._changed:
                self._output.append(line.decode("latin-1"))
                self._changed.notify_all()
        with self._changed:
            self._output.append(None)  # the end of the console
            self._changed.notify_all()

    @property
    def output(self) -> str:
        with self._changed:
            return "".join(line for line in self._output if line is not None)

    def mark(self) -> int:
        return len(self.output)

    def wait_for(self, pattern: str, since: int = 0, timeout: float = PATIENCE) -> re.Match:
        """Waits until the console after position `since` matches pattern."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                text = "".join(line for line in self._output if line is not None)
                found = re.compile(pattern, re.M).search(text, since)
                if found:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or (self._output and self._output[-1] is None):
                    pytest.fail(f"the host's console never showed {pattern!r}:\n{text[since:]}")
                self._changed.wait(left)

    def command(self, line: str) -> None:
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def lines(self, prefix: str, since: int = 0) -> list:
        return [line[len(prefix):].rstrip("\n") for line in self.output[since:].splitlines(True)
                if line.startswith(prefix)]

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.send_signal(signal.SIGKILL)
                self.process.wait(timeout=10)
        self._reader.join(timeout=10)


@pytest.fixture(scope="session")
def tcp_host():
    host = ZelmarHost("vindar('socket', 0)")
    yield host
    host.stop()


@pytest.fixture(scope="session")
def int64_host():
    host = ZelmarHost("vindar('socket', 0, 'time', 'int64')")
    yield host
    host.stop()


def private_runtime_dir(tmp_path_factory) -> pathlib.Path:
    directory = tmp_path_factory.mktemp("runtime")
    directory.chmod(0o700)
    return directory


@pytest.fixture(scope="session")
def pipe_runtime(tmp_path_factory):
    """A runtime directory of this test run's own, so that its pipe meets no other server's."""
    directory = private_runtime_dir(tmp_path_factory)
    before = os.environ.get("XDG_RUNTIME_DIR")
    os.environ["XDG_RUNTIME_DIR"] = str(directory)
    yield directory
    if before is None:
        del os.environ["XDG_RUNTIME_DIR"]
    else:
        os.environ["XDG_RUNTIME_DIR"] = before


@pytest.fixture(scope="session")
def pipe_host(pipe_runtime):
    host = ZelmarHost("vindar()", env=dict(os.environ))
    yield host
    host.stop()


@pytest.fixture(params=["tcp", "pipe"])
def connect(request):
    """A function that opens a new connection over the transport of the test's parameter, and the
    host behind it; every connection is closed after the test."""
    import vindar

    opened = []
    host = request.getfixturevalue("tcp_host" if request.param == "tcp" else "pipe_host")

    def open_one(**options):
        options.setdefault("reply_timeout", PATIENCE)
        if request.param == "tcp":
            client = vindar.connect(host.address, **options)
        else:
            # The pipe serves one simulator at a time and takes the next within moments.
            client = vindar.connect_pipe(wait=PATIENCE, **options)
        opened.append(client)
        return client

    open_one.host = host
    open_one.transport = request.param
    yield open_one
    for client in opened:
        client.close()
