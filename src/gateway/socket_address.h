// socket_address.h: turns the Socket option's description text into an IPv4 address and a port.
#ifndef VINDAR_GATEWAY_SOCKET_ADDRESS_H
#define VINDAR_GATEWAY_SOCKET_ADDRESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vindar {

struct socketAddress {
    uint32_t address = 0;  // IPv4, network byte order
    uint16_t port = 0;     // host byte order
};

// Position of the first character at or after start that is not blank (" \t\r\n"), or npos.
std::size_t skipBlanks(const std::string& text, std::size_t start);

// Position of the first character at or after start that is neither an ASCII letter or digit nor one
// of extra, or npos when the token runs to the end. Bytes above 127 never belong to a token.
std::size_t findTokenEnd(const std::string& text, const char* extra, std::size_t start);

// The IPv4 address (network byte order) of a dotted address or host name; empty means this machine.
// Starts WinSock if needed. Fails with "Unable to locate specified server: NAME\n".
uint32_t resolveHost(const std::string& name);

// A TCP service name or a decimal number (leading digits; none gives 0) as a port number. WinSock
// must be started: without it no service name is found. Fails with "Socket ports limited to values
// between 0 and 65535".
int resolvePort(const std::string& text);

// Reads one "port", "port@host" or "host:port" token starting at start into result. Answers the
// position just after the token, npos when it runs to the end of the text. Host thread only (it may
// start WinSock). Fails with a text message; result is then unchanged.
std::size_t parseSocketAddress(const std::string& description, std::size_t start, socketAddress& result);

// The warning due for a port outside the registered range 1024 to 49151 (port 0 lets the system
// choose, so it is never warned about), or empty text.
std::string portRangeWarning(uint16_t port);

}  // namespace vindar

#endif
