// bindingOptionsC: the options text of a binding, read into fields; the same words for every simulator.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/time_amount.h"
#include "platform/wait_policy.h"

namespace tresso::binding {

struct bindingOptionsC {
    enum class transportKind { unset, pipe, socket };
    transportKind transport = transportKind::unset;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;

    // Signals, by name relative to the instance or in full, whose events call the function.
    std::vector<std::string> rising;
    std::vector<std::string> falling;
    std::vector<std::string> sensitivity;
    std::optional<timeAmountC> start;
    // How long a call may wait for its reply before the run ends; none: as long as it takes.
    std::optional<std::chrono::milliseconds> timeout;
    // How the simulator waits for its replies (auto, never, always: wait_policy.h); unset: auto.
    std::optional<vindar::waitModeE> wait;

    // Ports that the simulator shows as plain registers although they were declared integer or time.
    std::vector<std::string> integerPorts;
    std::vector<std::string> timePorts;

    // Words separated by spaces. Throws a "bad option: " text naming the word at fault.
    static bindingOptionsC parse(const std::string& text);

    bool hasTrigger() const { return !rising.empty() || !falling.empty() || !sensitivity.empty() || start; }
    // How the connection is named in messages: "the pipe" or "HOST:PORT".
    std::string transportText() const;
};

}  // namespace tresso::binding
