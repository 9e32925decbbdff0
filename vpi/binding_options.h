// bindingOptionsC: the options text of $zelmartb and $zelmarcp, read into fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tresso::vpi {

// A time as the user wrote it: a count of some power of ten of seconds. A bare number counts ticks of
// the simulation precision, which is what the Zelmar function sees as an int64 time.
struct timeSpecC {
    std::uint64_t count = 0;
    std::optional<int> exponent;  // power of ten of the unit in seconds; none for ticks

    // The time in ticks of 10^precision seconds; throws a text when it falls between two ticks.
    std::int64_t ticks(int precision) const;
    std::string text;  // as written, for messages
};

struct bindingOptionsC {
    enum class transportKind { unset, pipe, socket };
    transportKind transport = transportKind::unset;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;

    // Signals, by name relative to the instance or in full, whose events call the function.
    std::vector<std::string> rising;
    std::vector<std::string> falling;
    std::vector<std::string> sensitivity;
    std::optional<timeSpecC> start;

    // Ports that the simulator shows as plain registers although they were declared integer or time.
    std::vector<std::string> integerPorts;
    std::vector<std::string> timePorts;

    // Throws a text naming the word at fault.
    static bindingOptionsC parse(const std::string& text);

    bool hasTrigger() const { return !rising.empty() || !falling.empty() || !sensitivity.empty() || start; }
    // How the connection is named in messages: "the pipe" or "HOST:PORT".
    std::string transportText() const;
};

}  // namespace tresso::vpi
