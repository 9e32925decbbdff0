"""The failures the client raises. Each carries one text; texts that come from the server or that the
system fixes (the handshake's) are passed on exactly as they are, so a user can search for them."""


class VindarError(Exception):
    """Any failure of the Vindar client."""

    def __init__(self, text: str):
        super().__init__(text)
        self.text = text

    def __str__(self) -> str:
        return self.text


class ConnectError(VindarError):
    """No connection was made: the address is wrong, nobody listens, or the pipe cannot be opened."""


class HandshakeError(ConnectError):
    """A peer answered, but the handshake failed; the text is the handshake's own."""


class ConnectionClosed(VindarError):
    """The server ended the connection (it does so, without a word, on every fault it finds in what it
    was sent, and when it stops), or the client was closed."""


class ReplyTimeout(VindarError):
    """No whole reply came within the time allowed; the connection has been ended, since a reply that
    arrives later would be read as the answer to the next call."""


class ProtocolError(VindarError):
    """The server sent bytes that no Vindar server sends: the connection is out of step and has been
    ended."""


class PortValueError(VindarError, ValueError):
    """A value does not fit its port (wrong type, length, character, label or range); nothing was
    sent."""


class FunctionError(VindarError):
    """A Zelmar function failed; raised by calls made with check=True and by the cocotb binding. The
    connection stays usable."""

    def __init__(self, text: str, function: str = "", error: str = ""):
        super().__init__(text)
        self.function = function
        self.error = error
