// start_options.h: startOptionsC, the option pairs of one start request, read and checked.
#ifndef VINDAR_GATEWAY_START_OPTIONS_H
#define VINDAR_GATEWAY_START_OPTIONS_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "server/allowed_clients.h"
#include "platform/wait_policy.h"
#include "zelmar.h"

namespace vindar {

struct startOptionsC {
    uint16_t portNumber = 0;      // a numeric Socket value, cut to its low 16 bits
    bool portNumberGiven = false;  // a numeric Socket value wins over any description
    std::string portDescription;  // a text Socket value, letter case kept
    bool timeAsInt64 = false;     // Time 'int64' (true) or 'sec' (false)
    std::optional<allowedClientsC> clients;           // Clients: who may connect; everyone if unset
    std::optional<std::set<std::string>> functions;  // Functions: what may be called; anything if unset
    std::optional<std::string> secret;  // SecretFile: what each simulator must prove; none if unset
    // LabelMemory: what the enumeration ports of all connections may take of Zelmar's memory for
    // their label rows, in bytes (given in MiB); labelRowBudgetC::defaultLimit if unset.
    std::optional<std::uint64_t> labelMemoryBytes;
    static constexpr std::uint64_t maxLabelMemoryMiB = std::uint64_t{1} << 20;  // 1 TiB
    waitModeE wait = waitModeE::automatic;  // Wait: how the server's threads wait (wait_policy.h)

    // Reads the (name, value) pairs; a later pair overrides an earlier one of its kind. Fails with a
    // text message at the first pair that is wrong. Host thread only.
    static startOptionsC parse(int inputCount, const zxArray* inputs[]);
};

}  // namespace vindar

#endif
