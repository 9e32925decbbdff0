// bindingOptionsC: the options text of $zelmartb and $zelmarcp, read into fields.
#include "vpi/binding_options.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sstream>

namespace tresso::vpi {

namespace {

struct unitC {
    const char* name;
    int exponent;
};
constexpr unitC units[] = {{"s", 0}, {"ms", -3}, {"us", -6}, {"ns", -9}, {"ps", -12}, {"fs", -15}};

// Everything thrown in this file is the std::string built here, so a caller has to catch
// std::string; a handler for std::exception would miss it.
std::string bad(const std::string& what) { return "bad option: " + what; }

// Converts digits but quotes word in its messages, so the user sees the whole operand and not just
// its numeric part. A sign, a point or an empty text is refused.
std::uint64_t parseCount(const std::string& digits, const std::string& word) {
    if (digits.empty())
        throw bad("'" + word + "' is not a number");
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            throw bad("'" + word + "' is not a number");
        // Tested before the multiplication: taking 9 off the maximum leaves room for whichever
        // digit follows, so value * 10 + digit cannot wrap.
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
            throw bad("'" + word + "' is too large");
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

// Splits the word at its first non-digit: "10ns" gives count 10 and exponent -9, while "250"
// leaves the exponent empty and so means ticks. "1.5ns" fails because its unit would be ".5ns".
timeSpecC parseTime(const std::string& word) {
    std::size_t digits = 0;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits])))
        ++digits;
    timeSpecC time;
    time.text = word;
    time.count = parseCount(word.substr(0, digits), word);
    const std::string unit = word.substr(digits);
    if (unit.empty())
        return time;
    for (const unitC& u : units)
        if (unit == u.name) {
            time.exponent = u.exponent;
            return time;
        }
    throw bad("-start " + word + ": the unit must be one of s, ms, us, ns, ps, fs");
}

void parseSocket(const std::string& word, bindingOptionsC& options) {
    // The last colon separates the port, so a host may itself contain colons: "::1:5000" gives
    // host "::1" and port 5000. Without a colon the default host stays.
    const std::size_t colon = word.rfind(':');
    std::string portText = word;
    if (colon != std::string::npos) {
        options.host = word.substr(0, colon);
        portText = word.substr(colon + 1);
        if (options.host.empty())
            throw bad("-socket " + word + ": the host before ':' is empty");
    }
    // Text that is not one to five digits becomes port 0, so it gets the same range message as a
    // number such as 99999 rather than one from parseCount.
    const bool digits = !portText.empty() && portText.size() <= 5 &&
                        std::all_of(portText.begin(), portText.end(), [](char c) { return std::isdigit((unsigned char)c); });
    const std::uint64_t port = digits ? parseCount(portText, portText) : 0;
    if (port == 0 || port > 65535)
        throw bad("-socket " + word + ": the port must be 1 to 65535");
    options.port = static_cast<std::uint16_t>(port);
}

}  // namespace

std::int64_t timeSpecC::ticks(int precision) const {
    if (!exponent) {
        if (count > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw bad("-start " + text + " is too large");
        return static_cast<std::int64_t>(count);
    }
    // count * 10^(exponent - precision), exactly: a time finer than the precision cannot be reached.
    std::uint64_t value = count;
    // For 10ns at precision -12 the shift is -9 + 12 = 3, so the count becomes 10000 ticks.
    int shift = *exponent - precision;
    for (; shift > 0; --shift) {
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) / 10)
            throw bad("-start " + text + " is too large");
        value *= 10;
    }
    for (; shift < 0; ++shift) {
        // Only a zero digit may be dropped, so nothing is rounded: at precision -9, 3000ps becomes
        // 3 ticks, but 1500ps stops at 15 and throws.
        if (value % 10 != 0)
            throw bad("-start " + text + " is finer than the simulation precision");
        value /= 10;
    }
    return static_cast<std::int64_t>(value);
}

// Options may come in any order. The signal and port options add up when repeated; an empty text
// returns the defaults, with no transport and no trigger.
bindingOptionsC bindingOptionsC::parse(const std::string& text) {
    std::istringstream words(text);
    bindingOptionsC options;
    std::string word;
    auto operand = [&](const std::string& option) {
        std::string value;
        // A dash before a non-digit is taken as the next option, so "-rising -pipe" reports a
        // missing value. "-5" gets through here, and parseTime then refuses it as a start time.
        if (!(words >> value) || (value.size() > 1 && value[0] == '-' && !std::isdigit((unsigned char)value[1])))
            throw bad(option + " needs a value");
        return value;
    };
    auto setTransport = [&](transportKind kind) {
        // Repeating the same transport option is refused too, since any earlier choice has already
        // replaced unset.
        if (options.transport != transportKind::unset)
            throw bad("give only one of -socket and -pipe");
        options.transport = kind;
    };
    while (words >> word) {
        if (word == "-socket") {
            setTransport(transportKind::socket);
            parseSocket(operand(word), options);
        } else if (word == "-pipe") {
            setTransport(transportKind::pipe);
        } else if (word == "-rising") {
            options.rising.push_back(operand(word));
        } else if (word == "-falling") {
            options.falling.push_back(operand(word));
        } else if (word == "-sensitivity") {
            options.sensitivity.push_back(operand(word));
        } else if (word == "-start") {
            if (options.start)
                throw bad("-start is given twice");
            options.start = parseTime(operand(word));
        } else if (word == "-integer") {
            options.integerPorts.push_back(operand(word));
        } else if (word == "-time") {
            options.timePorts.push_back(operand(word));
        } else {
            throw bad("unknown option '" + word +
                      "' (known: -socket [HOST:]PORT, -pipe, -rising SIGNAL, -falling SIGNAL, "
                      "-sensitivity SIGNAL, -start TIME, -integer PORT, -time PORT)");
        }
    }
    return options;
}

std::string bindingOptionsC::transportText() const {
    if (transport == transportKind::socket)
        return host + ":" + std::to_string(port);
    return "the pipe";
}

}  // namespace tresso::vpi
