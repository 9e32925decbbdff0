"""A server started with a secret file: the client proves the secret it reads from the file that
VINDAR_SECRET_FILE names, and one with a wrong secret or none is turned away with its own text."""

import pytest

import vindar
from vindar import wire

from conftest import ZelmarHost


@pytest.fixture(scope="module")
def secret_host(tmp_path_factory):
    path = tmp_path_factory.mktemp("secret") / "server"
    path.write_bytes(b"correct horse battery staple\n")
    host = ZelmarHost(options=f"'secretfile', '{path}'")
    yield host
    host.stop()


@pytest.mark.parametrize("held, text", [
    (b"correct horse battery staple", None),
    (b"correct horse battery staple\r\n", None),
    (b"correct horse battery stapler", wire.HANDSHAKE_SECRET_REFUSED),
    (None, wire.HANDSHAKE_SECRET_WANTED),
], ids=["right", "right with a line end", "wrong", "none"])
def test_only_the_right_secret_is_admitted(secret_host, tmp_path, monkeypatch, held, text):
    if held is None:
        monkeypatch.delenv("VINDAR_SECRET_FILE", raising=False)
    else:
        (tmp_path / "secret").write_bytes(held)
        monkeypatch.setenv("VINDAR_SECRET_FILE", str(tmp_path / "secret"))
    if text is None:
        vindar.connect(secret_host.address, timeout=5.0).close()
        return
    with pytest.raises(vindar.HandshakeError) as failure:
        vindar.connect(secret_host.address, timeout=5.0)
    assert str(failure.value) == text


def test_a_secret_file_that_cannot_be_read_fails_before_connecting(tmp_path, monkeypatch):
    monkeypatch.setenv("VINDAR_SECRET_FILE", str(tmp_path / "missing"))
    with pytest.raises(vindar.ConnectError) as failure:
        vindar.connect("127.0.0.1:9", timeout=1.0)
    assert str(failure.value) == f"Cannot read the secret file '{tmp_path / 'missing'}' (named by VINDAR_SECRET_FILE)"


def test_a_server_without_a_secret_admits_a_client_that_holds_one(tcp_host, tmp_path, monkeypatch):
    (tmp_path / "secret").write_bytes(b"unused")
    monkeypatch.setenv("VINDAR_SECRET_FILE", str(tmp_path / "secret"))
    vindar.connect(tcp_host.address, timeout=5.0).close()
