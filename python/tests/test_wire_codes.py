"""The Python client's table of codes against the one the server and the C++ client are built from:
src/transport/message_codes.h and handshake_codes.h. The package stays pure Python, so it keeps its
own table; this test reads the headers and fails on any code that is missing, extra or different."""

import re

from vindar import wire

from conftest import REPO

TRANSPORT = REPO / "src" / "transport"


def header_codes(name):
    """The one-byte codes of a header, by name: 'inline constexpr std::uint8_t NAME = VALUE;'."""
    text = (TRANSPORT / name).read_text(encoding="utf-8")
    return {n: int(v, 0) for n, v in re.findall(r"inline constexpr std::uint8_t (\w+) = (\w+);", text)}


def header_bytes(name, array):
    """The bytes of 'inline constexpr std::uint8_t ARRAY[N] = {...};' in a header."""
    text = (TRANSPORT / name).read_text(encoding="utf-8")
    found = re.search(r"inline constexpr std::uint8_t " + array + r"\[\d+\] = \{([^}]*)\};", text)
    assert found, f"{array} is not in {name}"
    return bytes(int(v, 0) for v in found.group(1).split(","))


def python_name(code):
    """registerFunction -> REGISTER_FUNCTION; a port type's registration code is named after the type
    alone (registerStdLogic -> STD_LOGIC), as the port classes use it."""
    snake = re.sub(r"(?<!^)(?=[A-Z])", "_", code).upper()
    if snake.startswith("REGISTER_") and snake != "REGISTER_FUNCTION":
        return snake[len("REGISTER_"):]
    return snake


def test_every_message_code_is_the_headers_and_no_other():
    codes = header_codes("message_codes.h")
    assert len(codes) >= 17, "the header's codes were not found: has its form changed?"
    expected = {python_name(name): value for name, value in codes.items()}
    table = {name: value for name, value in vars(wire).items()
             if name.isupper() and isinstance(value, int) and not isinstance(value, bool) and 0 <= value < 200}
    assert table == expected


def test_the_handshake_bytes_are_the_headers():
    codes = header_codes("handshake_codes.h")
    assert wire.GREETING == codes["greetingCode"]
    assert wire.IDENTIFICATION == header_bytes("handshake_codes.h", "handshakeIdentification")
    assert wire.ANSWER == header_bytes("handshake_codes.h", "handshakeAnswer")
    assert wire.SECRET_ANSWER == header_bytes("handshake_codes.h", "handshakeSecretAnswer")
    assert wire.CLIENT_HELLO == (bytes((codes["greetingCode"],)) + wire.IDENTIFICATION +
                                 bytes((codes["handshakeVersionMajor"], codes["handshakeVersionMinor"],
                                        codes["handshakePlatform"])))
