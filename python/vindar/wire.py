"""The bytes of the protocol: message codes, the handshake, and the little-endian fields every message
is built of. Both directions are raw fixed-width little-endian values with no tags or padding."""

import struct

# Message codes, as both ends send them. The package is pure Python, so it keeps this table of its own;
# tests/test_wire_codes.py holds it to the server's header, src/transport/message_codes.h.
REMOTE_SHUTDOWN = 0
REGISTER_FUNCTION = 2
RENAME_FUNCTION = 3
CALL_FUNCTION = 4
CALL_FUNCTION_AS = 5
REPLY_NEXT_TIME = 6
REPLY_NO_NEXT_TIME = 7
REPLY_SAME_ERROR = 8
REPLY_ERROR = 9
PORT_VALUE = 25

# Registration codes of the port types; each is also the first byte of its registration message.
ENUM8 = 10
ENUM32 = 11
REAL = 12
INTEGER = 13
TIME = 16
STD_LOGIC = 17
CHAR_LITERAL = 18

# The handshake that opens a TCP connection: greeting, the client's identification, version 1.0 and
# the platform code W; a genuine server answers greeting + 1 and its own three answer bytes.
GREETING = 200
IDENTIFICATION = bytes((0x56, 0xD1, 0x3A))
ANSWER = bytes((0x7E, 0x29, 0xB4))
CLIENT_HELLO = bytes((GREETING,)) + IDENTIFICATION + bytes((1, 0, 87))
# A server that demands a secret answers these instead, then a challenge of 32 bytes: the client
# proves it knows the secret by an HMAC-SHA256 over the challenge, the server by another.
SECRET_ANSWER = bytes((0xA3, 0x5F, 0x18))
CLIENT_PROOF_LABEL = b"vindar simulator"
SERVER_PROOF_LABEL = b"vindar server"
MAX_SECRET_SIZE = 4096

HANDSHAKE_NOT_A_SERVER = ("Handshaking with the server failed - Server was NOT a 'Tresso' server, "
                          "change the port\n")
HANDSHAKE_VERSION = "Handshaking with the server failed - Libraries are from different versions\n"
HANDSHAKE_PLATFORM = "Handshaking with the server failed - Cross-platform operation is not supported\n"
HANDSHAKE_SECRET_WANTED = ("Handshaking with the server failed - the server demands a secret: set "
                           "VINDAR_SECRET_FILE to a file that holds it\n")
HANDSHAKE_SECRET_REFUSED = "Handshaking with the server failed - the server refused this simulator's secret\n"

# The pipe that a Vindar server started without a Socket option serves.
PIPE_NAME = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67"

u8 = struct.Struct("<B")
i8 = struct.Struct("<b")
u16 = struct.Struct("<H")
i32 = struct.Struct("<i")
u32 = struct.Struct("<I")
i64 = struct.Struct("<q")

INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1
INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1


def text(value: str) -> bytes:
    """A text to the server: 32-bit length, then the bytes. Names and labels are 8-bit on the server's
    side (Zelmar widens each byte to one character), so they travel as Latin-1."""
    data = value.encode("latin-1") if isinstance(value, str) else bytes(value)
    if len(data) > 0xFFFFFFFF:
        raise ValueError(f"text of {len(data)} bytes is too long to send")
    return u32.pack(len(data)) + data


def call_time(time: int) -> bytes:
    """A call's simulation time travels as two 32-bit words, the high one (signed) first."""
    return i32.pack(time >> 32) + u32.pack(time & 0xFFFFFFFF)
