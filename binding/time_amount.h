// timeAmountC: a time as a user writes it in an option ("1.5us", "250"), and times as messages show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tresso::binding {

// A decimal count of some power of ten of seconds. A number without a unit counts ticks of the
// simulation precision, which is what the Zelmar function sees as an int64 time.
struct timeAmountC {
    std::uint64_t digits = 0;  // the number's digits without its point: 15 for 1.5
    int fraction = 0;          // how many of them follow the point
    std::optional<int> exponent;  // power of ten of the unit in seconds; none for ticks
    std::string option;        // the option that gave it, and the word as written, for messages
    std::string text;

    // A number, with an optional fraction, and an optional unit (s, ms, us, ns, ps, fs).
    // Throws a "bad option: " text naming the word.
    static timeAmountC parse(const std::string& option, const std::string& word);

    // The time in ticks of 10^precision seconds, exactly: throws a text when it falls between two
    // ticks or does not fit.
    std::int64_t ticks(int precision) const;
};

// ticks of 10^precision seconds in the coarsest unit that shows them exactly: "60 ns", not "60000 ps".
std::string timeText(std::int64_t ticks, int precision);

}  // namespace tresso::binding
