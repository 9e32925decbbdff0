// allowedClientsC: the IPv4 addresses and blocks that a socket server lets connect.
#include "server/allowed_clients.h"

#include <optional>

namespace vindar {

namespace {

const char* const listRequired =
    "'Clients' option requires a comma-separated list of IPv4 addresses or blocks such as 127.0.0.0/8";

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A decimal number of one to three digits up to the limit; nothing else (no sign, no blanks, no
// hexadecimal or octal forms, which lenient parsers read as some other address).
std::optional<std::uint32_t> decimal(const std::string& text, std::uint32_t limit) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    // A leading zero reads as octal to some parsers: 010 would be 8 there and 10 here.
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
}

// Four dotted parts, each 0 to 255; answers the address in host byte order.
std::optional<std::uint32_t> dottedAddress(const std::string& text) {
    std::uint32_t address = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.', start);
        if ((part < 3) == (dot == std::string::npos)) return std::nullopt;
        const auto value = decimal(text.substr(start, part < 3 ? dot - start : std::string::npos), 255);
        if (!value) return std::nullopt;
        address = (address << 8) | *value;
        start = dot + 1;
    }
    return address;
}

}  // namespace

allowedClientsC allowedClientsC::parse(const std::string& text) {
    allowedClientsC allowed;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string entry =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (entry.empty()) throw std::string(listRequired);
        const std::size_t slash = entry.find('/');
        const auto address = dottedAddress(entry.substr(0, slash));
        const auto prefix = slash == std::string::npos ? std::optional<std::uint32_t>(32)
                                                       : decimal(entry.substr(slash + 1), 32);
        if (!address || !prefix)
            throw std::string(listRequired) + ": '" + entry + "' is neither";
        const std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix);
        allowed.blocks.push_back({*address & mask, mask});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return allowed;
}

bool allowedClientsC::admits(std::uint32_t address) const {
    if (blocks.empty()) return true;
    // Network to host order without the socket layer: the first byte in memory is the highest.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    const std::uint32_t host = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                               (std::uint32_t{bytes[2]} << 8) | bytes[3];
    for (const blockC& block : blocks)
        if ((host & block.mask) == block.network) return true;
    return false;
}

std::string allowedClientsC::dotted(std::uint32_t address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

}  // namespace vindar
