// portValueC: typed readers over a port's raw value bytes.
#include "client/port_value.h"

#include <cstring>

namespace tresso {

namespace {

const char* kindName(portKind kind) {
    switch (kind) {
        case portKind::enum8: return "enum8";
        case portKind::enum32: return "enum32";
        case portKind::real: return "real";
        case portKind::integer: return "integer";
        case portKind::time: return "time";
        case portKind::stdLogic: return "std_logic";
        case portKind::charLiteral: return "character literal";
    }
    // An enum with a fixed underlying type can hold a value that matches no enumerator, so the
    // error text still gets a name for it.
    return "unknown";
}

// Returns at the first match. On a mismatch it throws a std::string, which a handler for
// std::exception does not catch.
void requireKind(const portValueC& value, std::initializer_list<portKind> allowed, const char* wanted) {
    for (portKind k : allowed)
        if (value.kind == k)
            return;
    throw "Port " + std::to_string(value.id) + " is a " + kindName(value.kind) + " port, not " + wanted;
}

template <typename T>
std::vector<T> elements(const std::vector<std::uint8_t>& bytes) {
    // The division rounds down, so trailing bytes that do not fill an element are dropped: 10
    // bytes read as 32-bit integers give 2 elements.
    std::vector<T> out(bytes.size() / sizeof(T));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

}  // namespace

std::string portValueC::stdLogic() const {
    requireKind(*this, {portKind::stdLogic}, "std_logic");
    static constexpr char table[] = "UX01ZWLH-";
    std::string text;
    text.reserve(bytes.size());
    // The bound keeps the index off the table's terminating null at 9: bytes 2, 3, 12 read as
    // "01?".
    for (std::uint8_t b : bytes)
        text.push_back(b < 9 ? table[b] : '?');
    return text;
}

std::vector<std::int32_t> portValueC::integers() const {
    requireKind(*this, {portKind::integer}, "integer");
    return elements<std::int32_t>(bytes);
}

std::vector<double> portValueC::reals() const {
    requireKind(*this, {portKind::real}, "real");
    return elements<double>(bytes);
}

std::vector<std::int64_t> portValueC::times() const {
    requireKind(*this, {portKind::time}, "time");
    return elements<std::int64_t>(bytes);
}

std::vector<std::int32_t> portValueC::indices() const {
    requireKind(*this, {portKind::charLiteral, portKind::enum8, portKind::enum32}, "an enumeration");
    if (kind == portKind::enum32)
        return elements<std::int32_t>(bytes);
    // The other two kinds hold one unsigned byte per index, widened here one by one: byte 200
    // becomes 200, not -56.
    return std::vector<std::int32_t>(bytes.begin(), bytes.end());
}

}  // namespace tresso
