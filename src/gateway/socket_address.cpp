// socket_address.cpp: turns the Socket option's description text into an IPv4 address and a port.
#include "gateway/socket_address.h"

#include <cstring>
#include <string_view>

#include "gateway/winsock.h"
#include "platform/winsock2.h"

namespace vindar {

namespace {

// Cuts one token out of a longer text and turns it into an address and a port. parseSocketAddress
// finds the token with skipBlanks and findTokenEnd, splits it at its first @ or :, and hands the
// host half to resolveHost and the port half to resolvePort. Whatever fails on the way leaves as a
// thrown std::string.
const char* const syntaxErrorText =
    "Syntax error in TCP/IP address; use one of the following forms:\n"
    "    port\n"
    "    port@host\n"
    "    host:port\n";

// Compares plain ranges, so the answer does not depend on the locale, and a negative char simply
// fails.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The value of the text's leading decimal digits as the C library's atoi reads them (leading blanks,
// an optional sign), except that a value past the port range stops growing instead of overflowing.
long leadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The check comes before the multiplication, so value never passes 655369 and fits a
        // 32-bit long: 99999999 stops at 99999, still large enough for resolvePort to refuse.
        if (value <= 65536) value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace

std::size_t skipBlanks(const std::string& text, std::size_t start) {
    return text.find_first_not_of(" \t\r\n", start);
}

std::size_t findTokenEnd(const std::string& text, const char* extra, std::size_t start) {
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        // strchr also finds the terminating zero of extra, so a zero byte in the text is tested
        // first; otherwise it would count as part of the token.
        if (!isAsciiAlnum(c) && (c == '\0' || std::strchr(extra, c) == nullptr)) return i;
    }
    return std::string::npos;
}

uint32_t resolveHost(const std::string& name) {
    startWinsock();
    const std::string failure = "Unable to locate specified server: " + name + "\n";
    std::string host = name;
    if (host.empty()) {
        char buffer[256] = {};
        if (win32::gethostname(buffer, sizeof buffer) != 0) throw failure;
        // Ends the text inside the buffer even if the name filled it.
        buffer[sizeof buffer - 1] = '\0';
        host = buffer;
    }
    const uint32_t address = static_cast<uint32_t>(win32::inet_addr(host.c_str()));
    if (address != win32::INADDR_NONE) return address;
    // Not a dotted address (or the broadcast address, which the lookup answers as well): a name.
    const win32::hostent* entry = win32::gethostbyname(host.c_str());
    // The length check guards the four-byte copy below; only the first address of the list is
    // used.
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr ||
        entry->h_length != 4) {
        throw failure;
    }
    uint32_t found = 0;
    std::memcpy(&found, entry->h_addr_list[0], sizeof found);
    return found;
}

int resolvePort(const std::string& text) {
    // The service lookup goes first, so digits are read only from a text that names no service.
    // s_port comes in network byte order, hence ntohs.
    if (const win32::servent* service = win32::getservbyname(text.c_str(), "TCP")) {
        return win32::ntohs(static_cast<uint16_t>(service->s_port));
    }
    const long n = leadingNumber(text);
    if (n < 0 || n > 65535) throw std::string("Socket ports limited to values between 0 and 65535");
    return static_cast<int>(n);
}

std::size_t parseSocketAddress(const std::string& description, std::size_t start, socketAddress& result) {
    const std::size_t s = skipBlanks(description, start);
    if (s == std::string::npos) throw std::string("Null socket port description");
    const std::size_t e = findTokenEnd(description, "@:._", s);
    // The first character that is not blank cannot start a token, as in ",5000", so nothing would
    // be left to read.
    if (e == s) throw std::string("Null socket port description");
    const std::string token = description.substr(s, e == std::string::npos ? std::string::npos : e - s);

    socketAddress parsed;
    const std::size_t k = token.find_first_of("@:");
    if (k == std::string::npos) {
        // A bare port serves on this machine's own address, not on every interface.
        parsed.address = resolveHost("");
        // resolveHost has started WinSock by now, so a service name can be looked up here.
        parsed.port = static_cast<uint16_t>(resolvePort(token));
    } else if (k == 0 || k + 1 == token.size()) {
        // One side of the separator is empty: ":5000" has k 0, and "5000@" has k 4 with a size of
        // 5.
        throw std::string(syntaxErrorText);
    } else if (token[k] == '@') {
        parsed.port = static_cast<uint16_t>(resolvePort(token.substr(0, k)));
        parsed.address = resolveHost(token.substr(k + 1));
    } else {
        // For "localhost:5000" k is 9: the host is the nine characters before it, the port "5000"
        // after it.
        parsed.address = resolveHost(token.substr(0, k));
        parsed.port = static_cast<uint16_t>(resolvePort(token.substr(k + 1)));
    }
    // Assigned only once both halves are resolved, since either may throw.
    result = parsed;
    return e;
}

std::string portRangeWarning(uint16_t port) {
    if (port >= 1 && port <= 1023) {
        return "The specified port number : '" + std::to_string(port) +
               "' is in the 'standard' ports section(<1024), which is NOT recommended  \n";
    }
    if (port >= 49152) {
        return "The specified port number : '" + std::to_string(port) +
               "' is in the 'dynamic' ports section(>49151), which is NOT recommended \n";
    }
    return std::string();
}

}  // namespace vindar
