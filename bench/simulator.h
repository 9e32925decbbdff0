// benchSimulatorC: one simulator of a benchmark row, driving a function over the client library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/budget.h"
#include "bench/latency_stats.h"
#include "client/server_connection.h"

namespace vindar::bench {

// The shape of a row's call: ports out ports and as many in ports, each a std_logic vector of width
// elements, and the function they are registered with.
struct callShapeC {
    int ports = 4;
    int width = 32;
    // The function hands the out ports back unchanged instead of inverting them.
    bool copies = false;
    // Each reply is read under a time limit (readReplyWithin), as a binding under -timeout reads it.
    bool bounded = false;

    // Bytes of one call on the wire: the simulator's port values and call request, and the server's
    // changed in ports and status reply (a successful call without a next time).
    std::uint64_t requestBytes() const;
    std::uint64_t replyBytes() const;
};

// Registers its ports and the function on a connected client, then calls it: each call sends new
// values for every out port (two patterns, taking turns), asks for the call and checks every byte
// of the in-port values that come back (inverted, or as sent when the shape's function copies).
// A reply that differs raises a text.
//
// Several simulators may share one connection, each with a slot of its own (0 to maxSlots - 1):
// the slot keeps their ports and functions apart. They are then called from one thread, in turns.
class benchSimulatorC {
public:
    static constexpr int maxSlots = 8;
    // At most this many ports out, and as many in, per simulator.
    static constexpr int maxPorts = 10000;

    benchSimulatorC(std::shared_ptr<tresso::serverConnectionC> client, const callShapeC& shape,
                    const std::string& function, int slot = 0);

    // One round trip; answers its time in nanoseconds.
    double call();
    // Round trips within the budget, each timed; pause > 0 spaces them that far apart (measured
    // from the end of one to the start of the next), asleep; compute > 0 spaces them by that much
    // work, a busy loop, as a simulator that evaluates its design between two calls.
    latencyStatsC run(const budgetC& budget, std::chrono::microseconds pause = std::chrono::microseconds(0),
                      std::chrono::microseconds compute = std::chrono::microseconds(0));

    std::uint64_t calls() const { return done; }
    tresso::serverConnectionC& client() { return *link; }

private:
    std::shared_ptr<tresso::serverConnectionC> link;
    callShapeC shape;
    std::int32_t outId, inId, functionId;  // the first out and in port, and the function, of the slot
    std::vector<std::uint8_t> patterns[2];  // wire bytes of the out-port values
    std::vector<std::uint8_t> expected[2];  // and of the in-port values that answer them
    // Every reply is read into this one, so that a call of wide ports allocates nothing for its
    // values, as a simulator that keeps its reply would.
    tresso::callReplyC reply;
    std::uint64_t done = 0;
};

}  // namespace vindar::bench
