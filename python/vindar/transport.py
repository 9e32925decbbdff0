"""The byte streams under a connection: a TCP socket with the client handshake, or the local pipe,
and bounded reads on either.

The local pipe is the server's named pipe, which on this system is an AF_UNIX stream socket in a
directory only its user can enter. Opening it is a short rendezvous: connect, check that the peer is
our own user, say what we want of the pipe (read and write) in one byte, and wait for the server's
verdict byte; from then on it is a plain stream without a handshake.
"""

import fcntl
import hashlib
import hmac
import os
import select
import socket
import stat
import struct
import time

from . import wire
from .errors import ConnectError, ConnectionClosed, HandshakeError, ReplyTimeout

# The system's texts for the pipe failures, as the C++ client gives them.
FILE_NOT_FOUND = "The file or pipe does not exist."
ACCESS_DENIED = "Access to the object was refused."
PIPE_BUSY = "Every instance of the pipe is busy."
INVALID_NAME = "The name is not valid."
NAME_TOO_LONG = "The name is too long."

_PIPE_PREFIX = "\\\\.\\pipe\\"
_WANTS_READ_WRITE = 0x3
_VERDICT_ACCEPTED = ord("K")
_VERDICT_DENIED = ord("D")
# How long a server that took our connection may take to give its verdict.
_ADMISSION_TIMEOUT = 5.0
_SUN_PATH_MAX = 108
# The challenge of a server that demands a secret, and each proof, are this long.
_CHALLENGE_SIZE = 32


class Stream:
    """A connected socket with a read buffer. Every read has a deadline (None: none), and a failure
    or the end of the stream closes it, so a later use fails at once instead of reading out of
    step."""

    def __init__(self, sock: socket.socket, where: str):
        self.sock = sock
        self.where = where
        self._buffer = bytearray()
        self._start = 0
        self.closed = False

    def send(self, data) -> None:
        if self.closed:
            raise ConnectionClosed(f"The connection to Vindar ({self.where}) is closed")
        try:
            self.sock.settimeout(None)
            self.sock.sendall(data)
        except OSError as failure:
            self.close()
            raise ConnectionClosed(f"Sending to Vindar ({self.where}) failed: {failure.strerror or failure}") from None

    def read(self, count: int, deadline) -> bytes:
        """Exactly count bytes. deadline: a time.monotonic() value, or None to wait as long as it takes."""
        while len(self._buffer) - self._start < count:
            self._receive(deadline)
        end = self._start + count
        data = bytes(self._buffer[self._start:end])
        if end == len(self._buffer):
            self._buffer.clear()
            self._start = 0
        else:
            self._start = end
        return data

    def _receive(self, deadline) -> None:
        if self.closed:
            raise ConnectionClosed(f"The connection to Vindar ({self.where}) is closed")
        if deadline is None:
            self.sock.settimeout(None)
        else:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout()
            self.sock.settimeout(left)
        if self._start:
            del self._buffer[:self._start]
            self._start = 0
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            raise
        except OSError as failure:
            self.close()
            raise ConnectionClosed(f"The connection to Vindar ({self.where}) failed: "
                                   f"{failure.strerror or failure}") from None
        if not chunk:
            self.close()
            raise ConnectionClosed(f"The server closed the connection ({self.where})")
        self._buffer += chunk

    def read_bounded(self, count: int, deadline, timeout) -> bytes:
        """As read, but a deadline that passes ends the connection with ReplyTimeout."""
        try:
            return self.read(count, deadline)
        except socket.timeout:
            self.close()
            raise ReplyTimeout(f"No reply from the server within {timeout:g} s ({self.where}); "
                               "the connection is closed") from None

    def close(self) -> None:
        if self.closed:
            return
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def parse_address(address) -> tuple:
    """HOST:PORT (or a (host, port) pair) as (host, port)."""
    if isinstance(address, tuple) and len(address) == 2:
        host, port = address
    elif isinstance(address, str) and ":" in address:
        host, _, port = address.rpartition(":")
    else:
        raise ConnectError(f"Bad address {address!r}: expected HOST:PORT")
    try:
        port = int(port)
    except (TypeError, ValueError):
        port = -1
    if not host or not 1 <= port <= 65535:
        raise ConnectError(f"Bad address {address!r}: expected HOST:PORT with a port from 1 to 65535")
    return host, port


def connect_tcp(address, timeout: float) -> Stream:
    host, port = parse_address(address)
    secret = secret_from_environment()
    where = f"{host}:{port}"
    try:
        found = socket.getaddrinfo(host, port, socket.AF_INET, socket.SOCK_STREAM)
    except socket.gaierror as failure:
        raise ConnectError(f"Could not find the host {host}: {failure.strerror}") from None
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.settimeout(timeout)
        sock.connect(found[0][4])
    except socket.timeout:
        sock.close()
        raise ConnectError(f"Could not connect to {where}: no answer within {timeout:g} s") from None
    except OSError as failure:
        sock.close()
        raise ConnectError(f"Could not connect to {where}: {failure.strerror or failure}") from None
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    stream = Stream(sock, where)
    handshake(stream, time.monotonic() + timeout, secret)
    return stream


def secret_from_environment():
    """The secret a server may demand, from the file VINDAR_SECRET_FILE names (a file, so that it
    stands in no command line); None when the variable is unset. Its final line ends are no part of
    it, as for the server's own file."""
    path = os.environ.get("VINDAR_SECRET_FILE")
    if not path:
        return None
    named = " (named by VINDAR_SECRET_FILE)"
    try:
        with open(path, "rb") as file:
            secret = file.read(wire.MAX_SECRET_SIZE + 3)
    except OSError:
        raise ConnectError(f"Cannot read the secret file '{path}'{named}") from None
    secret = secret.rstrip(b"\r\n")
    if not secret:
        raise ConnectError(f"The secret file '{path}' is empty{named}")
    if len(secret) > wire.MAX_SECRET_SIZE:
        raise ConnectError(f"The secret file '{path}' holds more than {wire.MAX_SECRET_SIZE} bytes{named}")
    return secret


def handshake(stream: Stream, deadline: float, secret=None) -> None:
    """The client's side of the TCP handshake. Any failure on the way (a closed connection, silence
    past the deadline) means the peer is no Vindar server; a server that answers but refuses says
    why. secret: the bytes to prove to a server that demands them."""
    reply = None
    failure = wire.HANDSHAKE_NOT_A_SERVER
    try:
        stream.send(wire.CLIENT_HELLO)
        reply = stream.read(1, deadline)[0]
        if reply == wire.GREETING + 1:
            first = stream.read(1, deadline)[0]
            answer = wire.SECRET_ANSWER if first == wire.SECRET_ANSWER[0] else wire.ANSWER
            genuine = first == answer[0]
            for expected in answer[1:]:
                if not genuine:
                    break
                genuine = stream.read(1, deadline)[0] == expected
            if genuine and answer is wire.ANSWER:
                return
            if genuine:
                challenge = stream.read(_CHALLENGE_SIZE, deadline)
                if secret is None:
                    stream.close()
                    raise HandshakeError(wire.HANDSHAKE_SECRET_WANTED)
                stream.send(hmac.digest(secret, wire.CLIENT_PROOF_LABEL + challenge, hashlib.sha256))
                # A server that finds the proof wrong closes without a word.
                failure = wire.HANDSHAKE_SECRET_REFUSED
                proof = stream.read(32, deadline)
                failure = wire.HANDSHAKE_NOT_A_SERVER
                if hmac.compare_digest(proof, hmac.digest(secret, wire.SERVER_PROOF_LABEL + challenge,
                                                          hashlib.sha256)):
                    return
    except (ConnectionClosed, socket.timeout):
        pass
    stream.close()
    if reply == wire.GREETING + 2:
        raise HandshakeError(wire.HANDSHAKE_VERSION)
    if reply == wire.GREETING + 3:
        raise HandshakeError(wire.HANDSHAKE_PLATFORM)
    raise HandshakeError(failure)


def _pipe_name(pipe_name: str):
    """The name part of a pipe path, lower-cased (pipe names ignore case), or None."""
    if not isinstance(pipe_name, str) or len(pipe_name) <= len(_PIPE_PREFIX) or len(pipe_name) > 256:
        return None
    if pipe_name[:len(_PIPE_PREFIX)].lower() != _PIPE_PREFIX:
        return None
    name = pipe_name[len(_PIPE_PREFIX):]
    if "\\" in name or "/" in name or "\0" in name:
        return None
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in name)


def _usable_runtime_directory(base) -> bool:
    if not base or not base.startswith("/"):
        return False
    try:
        info = os.lstat(base)
    except OSError:
        return False
    return stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid() and info.st_mode & 0o022 == 0


def pipe_directory() -> str:
    """Where the server puts its pipes: the user's runtime directory when it is the user's own, else a
    directory of the user's own under the temporary directory."""
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if _usable_runtime_directory(runtime):
        return runtime + "/vindar-pipes"
    temporary = os.environ.get("TMPDIR")
    base = temporary if temporary and temporary.startswith("/") else "/tmp"
    return f"{base}/vindar-pipes-{os.geteuid()}"


class _PipeFailure(Exception):
    def __init__(self, text: str, may_come_soon: bool = False):
        super().__init__(text)
        self.text = text
        self.may_come_soon = may_come_soon


def _name_held(lock_path: str) -> bool:
    """Whether a live server holds the name: its lock file carries a lock (asked without taking it)."""
    try:
        fd = os.open(lock_path, os.O_RDONLY | os.O_CLOEXEC | os.O_NOFOLLOW)
    except OSError:
        return False
    try:
        probe = struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0)
        answer = fcntl.fcntl(fd, getattr(fcntl, "F_OFD_GETLK", 36), probe)
        return struct.unpack("hhqqi4x", answer)[0] != fcntl.F_UNLCK
    except OSError:
        return False
    finally:
        os.close(fd)


def _open_pipe_once(pipe_name: str) -> socket.socket:
    name = _pipe_name(pipe_name)
    if name is None:
        raise _PipeFailure(INVALID_NAME)
    directory = pipe_directory()
    socket_path = f"{directory}/{name}.sock"
    lock_path = f"{directory}/{name}.lock"
    if len(socket_path.encode()) >= _SUN_PATH_MAX:
        raise _PipeFailure(NAME_TOO_LONG)
    # Only a directory that nobody else can enter may be trusted with what we send.
    try:
        info = os.lstat(directory)
    except FileNotFoundError:
        raise _PipeFailure(FILE_NOT_FOUND, may_come_soon=True) from None
    except OSError:
        raise _PipeFailure(ACCESS_DENIED) from None
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid() or info.st_mode & 0o077:
        raise _PipeFailure(ACCESS_DENIED)

    def missing_or_busy():
        return _PipeFailure(PIPE_BUSY if _name_held(lock_path) else FILE_NOT_FOUND, may_come_soon=True)

    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        # Non-blocking, so that a server whose queue is full answers busy instead of holding us.
        sock.setblocking(False)
        try:
            sock.connect(socket_path)
        except (FileNotFoundError, ConnectionRefusedError):
            raise missing_or_busy() from None
        except BlockingIOError:
            raise _PipeFailure(PIPE_BUSY, may_come_soon=True) from None
        except PermissionError:
            raise _PipeFailure(ACCESS_DENIED) from None
        except OSError as failure:
            raise _PipeFailure(failure.strerror or str(failure)) from None
        peer = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        if struct.unpack("3i", peer)[1] != os.geteuid():
            raise _PipeFailure(ACCESS_DENIED)
        sock.setblocking(True)
        try:
            sock.sendall(bytes((_WANTS_READ_WRITE,)))
        except OSError:
            raise missing_or_busy() from None
        ready, _, _ = select.select([sock], [], [], _ADMISSION_TIMEOUT)
        if not ready:
            raise _PipeFailure(PIPE_BUSY, may_come_soon=True)
        try:
            verdict = sock.recv(1)
        except OSError:
            verdict = b""
        if not verdict:
            raise missing_or_busy()
        if verdict[0] == _VERDICT_DENIED:
            # We checked that the server is our own user, and we ask for what every Vindar pipe
            # offers, so a refusal here means the instance closed while it admitted us (the server
            # is between two simulators): it takes us on a later try.
            raise _PipeFailure(ACCESS_DENIED, may_come_soon=True)
        if verdict[0] != _VERDICT_ACCEPTED:
            raise _PipeFailure(PIPE_BUSY, may_come_soon=True)
        return sock
    except BaseException:
        sock.close()
        raise


def _pipe_failure_text(pipe_name: str, text: str) -> str:
    """The system's text with where the pipe would live (its socket), as the C++ client says it; for a
    name too long, how long the path is and how long it may be."""
    name = _pipe_name(pipe_name)
    if name is None:
        return text
    socket_path = f"{pipe_directory()}/{name}.sock"
    text = text.rstrip(".")
    if text == NAME_TOO_LONG.rstrip("."):
        return (f"{text}: its socket {socket_path} has {len(socket_path.encode())} characters, and this system"
                f" takes at most {_SUN_PATH_MAX - 1} (a shorter XDG_RUNTIME_DIR, or TMPDIR without it, makes it shorter).")
    return f"{text} (socket {socket_path})."


def connect_pipe(pipe_name: str, wait: float) -> Stream:
    """Opens the pipe. The server serves one simulator at a time and takes the next within moments of
    the last one leaving, so a pipe that is busy or not there yet is tried again until `wait` seconds
    have passed (0: one try)."""
    give_up = time.monotonic() + wait
    while True:
        try:
            sock = _open_pipe_once(pipe_name)
            return Stream(sock, "the pipe")
        except _PipeFailure as failure:
            if not failure.may_come_soon or time.monotonic() >= give_up:
                raise ConnectError(f"Could not open pipe {pipe_name}: {_pipe_failure_text(pipe_name, failure.text)}") from None
        time.sleep(0.005)
