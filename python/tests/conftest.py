"""Fixtures of the Python client's tests: a real zelmar host with a Vindar server, over TCP or over the
pipe, in its own process. The build directory is VINDAR_BUILD (default: build/ of the repository)."""

import os
import pathlib

import pytest

from vindar.testing import Host

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VINDAR_BUILD", REPO / "build"))
ZELMAR = BUILD / "bin" / "zelmar"
PATIENCE = 20.0  # seconds any wait in these tests may last before it fails


def ZelmarHost(transport="tcp", options=""):
    """bin/zelmar of the build with a Vindar server, started (vindar.testing.Host)."""
    if not ZELMAR.exists():
        pytest.fail(f"{ZELMAR} is missing: build the project first (or set VINDAR_BUILD)")
    return Host(transport, path=[BUILD / "bin"], zelmar=ZELMAR, options=options).start()


@pytest.fixture(scope="session")
def tcp_host():
    host = ZelmarHost()
    yield host
    host.stop()


@pytest.fixture(scope="session")
def int64_host():
    host = ZelmarHost(options="'time', 'int64'")
    yield host
    host.stop()


def private_runtime_dir(tmp_path_factory) -> pathlib.Path:
    directory = tmp_path_factory.mktemp("runtime")
    directory.chmod(0o700)
    return directory


@pytest.fixture(scope="session")
def pipe_host():
    """A pipe server in a runtime folder of its own, so that it meets no other server; this process's
    clients find it there."""
    host = ZelmarHost("pipe")
    before = os.environ.get("XDG_RUNTIME_DIR")
    os.environ["XDG_RUNTIME_DIR"] = host.env["XDG_RUNTIME_DIR"]
    yield host
    host.stop()
    if before is None:
        del os.environ["XDG_RUNTIME_DIR"]
    else:
        os.environ["XDG_RUNTIME_DIR"] = before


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
