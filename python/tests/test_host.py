"""vindar.testing: the private host a test starts, its address, and what it leaves behind."""

import pytest

import vindar
from vindar.testing import Host

from conftest import BUILD, PATIENCE, ZELMAR

pytest_plugins = ["pytester"]


def call_pyecho(host):
    client = (vindar.connect(host.address, reply_timeout=PATIENCE) if host.transport == "tcp"
              else vindar.connect_pipe(wait=PATIENCE, reply_timeout=PATIENCE))
    with client:
        x = client.integer("/tb/x")
        assert client.call(client.function("pyecho", reads=[x], drives=[x]), 1, {x: 7})[x] == 7


@pytest.mark.parametrize("transport", ["tcp", "pipe"])
def test_a_host_serves_at_its_address_and_leaves_nothing_when_all_went_well(transport, monkeypatch):
    with Host(transport, path=[BUILD / "bin"], zelmar=ZELMAR) as host:
        if transport == "pipe":
            monkeypatch.setenv("XDG_RUNTIME_DIR", host.env["XDG_RUNTIME_DIR"])
            assert host.env["VINDAR_ADDRESS"] == "pipe"
        else:
            assert host.env["VINDAR_ADDRESS"] == host.address
        call_pyecho(host)
    assert host.process.returncode is not None and not host.folder.exists()


def test_a_block_that_fails_keeps_the_hosts_console_and_trace():
    with pytest.raises(AssertionError):
        with Host(path=[BUILD / "bin"], zelmar=ZELMAR) as host:
            call_pyecho(host)
            assert False
    try:
        assert "is running on port" in (host.folder / "console.txt").read_text()
        assert (host.folder / "trace.txt").read_text()  # the connection's trace
    finally:
        host.stop()


def test_a_host_that_cannot_start_says_so(tmp_path):
    with pytest.raises(vindar.VindarError, match="no zelmar program"):
        Host(zelmar=tmp_path / "none")
    with pytest.raises(vindar.VindarError, match="could not start its server; its console:\nError"):
        Host(zelmar=ZELMAR, options="'nonsense'").start()


def test_the_fixture_gives_each_test_a_host_and_keeps_its_trace_when_it_fails(pytester, monkeypatch):
    monkeypatch.setenv("VINDAR_ZELMAR", str(ZELMAR))
    monkeypatch.setenv("VINDAR_PATH", str(BUILD / "bin"))
    pytester.makepyfile("""
        import vindar

        def test_passes(vindar_host):
            with vindar.connect(vindar_host.address) as client:
                assert client.call(client.function("pyecho"), 1).ok

        def test_fails(vindar_host):
            assert vindar_host.address.startswith("127.0.0.1:")
            assert False
    """)
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines(["*console and trace kept in *vindar-host-*"])
