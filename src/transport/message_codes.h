// The message codes of the co-simulation protocol, as the code byte that opens every message: the one
// definition that the server, the client library, the tests and the fuzzer's corpus script use. The
// Python client, pure Python, keeps a table of its own that its tests check against this header
// (python/tests/test_wire_codes.py), so a code here takes the form "inline constexpr std::uint8_t
// NAME = VALUE;" that they and the corpus script read.
#pragma once

#include <cstdint>

namespace vindar {

// Client to server.
inline constexpr std::uint8_t remoteShutdown = 0;
inline constexpr std::uint8_t registerFunction = 2;
inline constexpr std::uint8_t renameFunction = 3;
inline constexpr std::uint8_t callFunction = 4;
inline constexpr std::uint8_t callFunctionAs = 5;
// Server to client: the status that ends every answer to a call.
inline constexpr std::uint8_t replyNextTime = 6;
inline constexpr std::uint8_t replyNoNextTime = 7;
inline constexpr std::uint8_t replySameError = 8;
inline constexpr std::uint8_t replyError = 9;
// Client to server: port registrations, one code per port type.
inline constexpr std::uint8_t registerEnum8 = 10;
inline constexpr std::uint8_t registerEnum32 = 11;
inline constexpr std::uint8_t registerReal = 12;
inline constexpr std::uint8_t registerInteger = 13;
inline constexpr std::uint8_t registerTime = 16;
inline constexpr std::uint8_t registerStdLogic = 17;
inline constexpr std::uint8_t registerCharLiteral = 18;
// Both directions: the values of one port.
inline constexpr std::uint8_t portValue = 25;

// What dispatch is given when the connection loop has not read the code byte itself.
inline constexpr std::uint32_t noCodeRead = 0xFFFFFFFFu;

// The longest error text a replyError can carry: its length travels in 16 bits.
inline constexpr std::uint32_t maxReplyErrorLength = 0xFFFFu;

}  // namespace vindar
