"""A private Zelmar host with a Vindar server, in a test's hands.

    with vindar.testing.Host(path=["build/bin"]) as host:       # or Host(transport="pipe")
        runner.test(..., extra_env=host.env)                    # cocotb_tools.runner
        vindar.connect(host.address)                            # or the client itself

Host starts the `zelmar` program (`zelmar=`, else $VINDAR_ZELMAR, else `zelmar` on the PATH) with the
module folders given (`--path`), and in it a server: over TCP on a port the system picks, or over the
pipe in a runtime folder of the host's own, so that no other server meets it. `env` holds what a
simulator needs to reach it (VINDAR_ADDRESS, and XDG_RUNTIME_DIR for the pipe). On leaving, the host is
stopped (closed input, then SIGTERM, then SIGKILL, each bounded); its console and connection trace
(VINDAR_TRACE) are kept in a folder named in the failure when the block failed, and removed
otherwise.

Under pytest, the fixture `vindar_host` (this module is a pytest plugin of the package) gives a host
for one test, over TCP; its module path is $VINDAR_PATH (folders separated by the path separator).
A test that needs the pipe or other folders makes its own with Host.
"""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from .errors import VindarError

START_LIMIT = 20.0  # seconds the host may take to say that its server runs
STOP_LIMIT = 10.0   # seconds each step of stopping it may take


class Host:
    """A zelmar process running a Vindar server; a context manager."""

    def __init__(self, transport: str = "tcp", path=(), zelmar=None, options: str = ""):
        if transport not in ("tcp", "pipe"):
            raise VindarError(f"transport must be 'tcp' or 'pipe', not {transport!r}")
        self.transport = transport
        self.path = [str(p) for p in ([path] if isinstance(path, (str, os.PathLike)) else path)]
        self.zelmar = str(zelmar or os.environ.get("VINDAR_ZELMAR") or shutil.which("zelmar") or "")
        if not self.zelmar or not os.path.exists(self.zelmar):
            raise VindarError("no zelmar program: give zelmar=, set VINDAR_ZELMAR or put it on the PATH")
        self.options = options
        self.folder = None
        self.process = None
        self.address = None
        self.env = {}
        self._lines = []
        self._changed = threading.Condition()
        self._reader = None

    # --- the console ---

    @property
    def output(self) -> str:
        with self._changed:
            return "".join(line for line in self._lines if line is not None)

    def mark(self) -> int:
        """The console's length now: a later wait_for or lines can look only at what came after."""
        return len(self.output)

    def wait_for(self, pattern: str, since: int = 0, timeout: float = START_LIMIT) -> "re.Match":
        """Waits until the host's console after position since matches pattern; VindarError when it
        does not in time or the host ended."""
        deadline = time.monotonic() + timeout
        compiled = re.compile(pattern, re.M)
        with self._changed:
            while True:
                text = "".join(line for line in self._lines if line is not None)
                found = compiled.search(text, since)
                if found:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or (self._lines and self._lines[-1] is None):
                    raise VindarError(f"the Zelmar host never showed {pattern!r}; its console:\n{text[since:]}")
                self._changed.wait(left)

    def lines(self, prefix: str, since: int = 0) -> list:
        """The console's lines after position since that start with prefix, without it."""
        return [line[len(prefix):].rstrip("\n") for line in self.output[since:].splitlines(True)
                if line.startswith(prefix)]

    def command(self, line: str) -> None:
        """Types one command line into the host."""
        self.process.stdin.write((line + "\n").encode("latin-1"))
        self.process.stdin.flush()

    def _read(self, stream):
        with open(self.folder / "console.txt", "wb") as copy:
            for line in iter(stream.readline, b""):
                copy.write(line)
                copy.flush()
                with self._changed:
                    self._lines.append(line.decode("latin-1"))
                    self._changed.notify_all()
        with self._changed:
            self._lines.append(None)
            self._changed.notify_all()

    # --- start and stop ---

    def start(self) -> "Host":
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="vindar-host-"))
        env = dict(os.environ)
        env["VINDAR_TRACE"] = str(self.folder / "trace.txt")
        if self.transport == "pipe":
            runtime = self.folder / "runtime"
            runtime.mkdir(mode=0o700)
            env["XDG_RUNTIME_DIR"] = str(runtime)
            self.env = {"VINDAR_ADDRESS": "pipe", "XDG_RUNTIME_DIR": str(runtime)}
            server = "vindar()" if not self.options else f"vindar({self.options})"
        else:
            server = "vindar('socket', 0" + (f", {self.options}" if self.options else "") + ")"
        command = [self.zelmar]
        for folder in self.path:
            command += ["--path", folder]
        self.process = subprocess.Popen(command + ["-e", server], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env)
        self._reader = threading.Thread(target=self._read, args=(self.process.stdout,), daemon=True)
        self._reader.start()
        try:
            if not self.wait_for(r"is running|^Error").group(0).startswith("is running"):
                raise VindarError(f"the Zelmar host could not start its server; its console:\n{self.output}")
        except VindarError:
            self.stop()  # its console is in the text
            raise
        if self.transport == "tcp":
            port = re.search(r"running on port (\d+)", self.output).group(1)
            self.address = f"127.0.0.1:{port}"
            self.env = {"VINDAR_ADDRESS": self.address}
        else:
            self.address = "pipe"
        return self

    def stop(self, keep: bool = False) -> None:
        """Ends the host; keep: leave its console and trace in self.folder (else it is removed)."""
        if self.process is not None and self.process.poll() is None:
            try:
                self.process.stdin.close()  # end of input: the host stops its server and ends
                self.process.wait(timeout=STOP_LIMIT)
            except (OSError, subprocess.TimeoutExpired):
                for sig in (signal.SIGTERM, signal.SIGKILL):
                    self.process.send_signal(sig)
                    try:
                        self.process.wait(timeout=STOP_LIMIT)
                        break
                    except subprocess.TimeoutExpired:
                        continue
        if self._reader is not None:
            self._reader.join(timeout=STOP_LIMIT)
        if self.folder is not None and not keep:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self) -> "Host":
        return self.start()

    def __exit__(self, kind, failure, trace):
        self.stop(keep=kind is not None)
        if kind is not None:
            print(f"vindar: the Zelmar host's console and trace are kept in {self.folder}", file=sys.stderr)
        return False

    def __repr__(self) -> str:
        return f"<vindar.testing.Host {self.address or 'not started'}>"


# --- the pytest plugin ---

try:
    import pytest
except ImportError:  # pragma: no cover - the host works without pytest
    pytest = None

if pytest is not None:

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_makereport(item, call):
        outcome = yield
        report = outcome.get_result()
        if report.failed:
            item._vindar_failed = True

    @pytest.fixture
    def vindar_host(request):
        """A private Zelmar host with a Vindar server over TCP for one test; its console and trace are
        kept (and named in the report) when the test fails."""
        folders = [p for p in os.environ.get("VINDAR_PATH", "").split(os.pathsep) if p]
        host = Host(path=folders).start()
        try:
            yield host
        finally:
            failed = getattr(request.node, "_vindar_failed", False)
            host.stop(keep=failed)
            if failed:
                request.node.add_report_section("teardown", "vindar host",
                                                f"console and trace kept in {host.folder}")
