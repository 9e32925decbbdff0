// timeAmountC: a time as a user writes it in an option ("1.5us", "250"), and times as messages show them.
#include "binding/time_amount.h"

#include <cctype>
#include <limits>

namespace tresso::binding {

namespace {

struct unitC {
    const char* name;
    int exponent;
};
constexpr unitC units[] = {{"s", 0}, {"ms", -3}, {"us", -6}, {"ns", -9}, {"ps", -12}, {"fs", -15}};

constexpr std::uint64_t int64Max = std::uint64_t(std::numeric_limits<std::int64_t>::max());

std::string bad(const std::string& what) { return "bad option: " + what; }

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

timeAmountC timeAmountC::parse(const std::string& option, const std::string& word) {
    timeAmountC time;
    time.option = option;
    time.text = word;
    std::size_t at = 0;
    std::string run;  // the digits that count, the fraction's after the integer part's
    while (at < word.size() && isDigit(word[at]))
        run += word[at++];
    if (run.empty())
        throw bad("'" + word + "' is not a number");
    if (at < word.size() && word[at] == '.') {
        const std::size_t first = ++at;
        while (at < word.size() && isDigit(word[at]))
            ++at;
        if (at == first)
            throw bad("'" + word + "' is not a number");
        std::string fraction = word.substr(first, at - first);
        // Zeros at the end of a fraction add nothing; kept, they would only make the number too large.
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        run += fraction;
        time.fraction = int(fraction.size());
    }
    for (char c : run) {
        if (time.digits > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
            throw bad("'" + word + "' is too large");
        time.digits = time.digits * 10 + std::uint64_t(c - '0');
    }
    const std::string unit = word.substr(at);
    if (unit.empty())
        return time;
    for (const unitC& u : units)
        if (unit == u.name) {
            time.exponent = u.exponent;
            return time;
        }
    throw bad(option + " " + word + ": the unit must be one of s, ms, us, ns, ps, fs");
}

std::int64_t timeAmountC::ticks(int precision) const {
    // digits * 10^(exponent - fraction - precision), exactly: a time between two ticks cannot be
    // reached, and rounding it would call at a time the user did not ask for.
    int shift = (exponent ? *exponent - precision : 0) - fraction;
    std::uint64_t value = digits;
    for (; shift > 0 && value != 0; --shift) {
        if (value > int64Max / 10)
            throw bad(option + " " + text + " is too large");
        value *= 10;
    }
    for (; shift < 0; ++shift) {
        if (value % 10 != 0)
            throw bad(option + " " + text + " is finer than the simulation precision (" + timeText(1, precision) +
                      "): it is no whole number of its ticks");
        value /= 10;
    }
    if (value > int64Max)
        throw bad(option + " " + text + " is too large");
    return static_cast<std::int64_t>(value);
}

std::string timeText(std::int64_t ticks, int precision) {
    static const char* const names[] = {"fs", "ps", "ns", "us", "ms", "s"};
    if (precision < -15 || precision > 2)
        return std::to_string(ticks) + " x 1e" + std::to_string(precision) + " s";
    __int128 femto = ticks;
    for (int e = -15; e < precision; ++e)
        femto *= 10;
    int unit = 0;
    while (unit < 5 && femto % 1000 == 0 && femto != 0) {
        femto /= 1000;
        ++unit;
    }
    if (femto == 0)
        unit = (precision + 15) / 3 < 5 ? (precision + 15) / 3 : 5;
    std::string digits;
    const bool negative = femto < 0;
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-femto) : static_cast<unsigned __int128>(femto);
    do {
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return (negative ? "-" : "") + digits + " " + names[unit];
}

}  // namespace tresso::binding
