// The thin socket wrappers: which failures become which exception, and the wording of socket failures.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/winsock2.h"

namespace vindar {

struct sockErrorRow {
    std::int32_t code;
    const char* text;
};

// Searched from the first row; the first row whose code matches gives the text.
extern const std::array<sockErrorRow, 50> sockErrorTable;

// prefix (when not null) and one blank, "Sock Failure ID =", the code in signed decimal, one blank,
// the table's text or "Unknown error", and "\n".
std::string sockErrorText(const char* prefix, std::int32_t code);
// sockErrorText with the code of WSAGetLastError.
std::string sockErrorTextLast(const char* prefix);

// Raises GetLastError's system text (with the system's own line end) as the message. An error number
// without a text raises "Unknown system error NNN\r\n".
[[noreturn]] void throwLastSystemError();

// A TCP stream socket over IPv4 that child processes do not inherit. Raises a text message:
// "socket() failed: " with the WinSock error text, or the system's text of a failed duplication.
win32::SOCKET createSocket();

// These raise the bare WinSock error code as a std::int32_t.
void bindSocket(win32::SOCKET s, const win32::sockaddr* address, int addressLength);
void listenSocket(win32::SOCKET s, int backlog);
// peerAddress, when given, receives the peer's IPv4 address in network byte order.
win32::SOCKET acceptSocket(win32::SOCKET listening, std::uint32_t* peerAddress = nullptr);
void closeSocket(win32::SOCKET s);
// shutdown in both directions, then closesocket; when shutdown fails the socket is not closed.
void shutdownAndClose(win32::SOCKET s);

}  // namespace vindar
