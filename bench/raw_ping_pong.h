// The raw transports that every Vindar figure is compared with: plain ping-pong between two threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "bench/budget.h"
#include "bench/latency_stats.h"

namespace vindar::bench {

// sharedRing: two rings in shared memory (raw_ring_ping_pong.h), the floor under the local pipe.
// tcpSpinning: loopback TCP whose ends never sleep: each receive that finds nothing asks again at
// once, the fastest a TCP round trip gets, bought with two processors.
enum class rawTransport { tcp, unixStream, sharedRing, tcpSpinning };

// One thread sends requestBytes and waits for replyBytes; the other reads the whole request and
// answers. Plain sockets with their default options, as an application that knows nothing of Vindar
// would use them: loopback TCP on 127.0.0.1, or a connected AF_UNIX stream socket pair (the transport
// under the local pipe). The pair stays connected between runs, so that a row can take its baseline
// in slices between its own calls and both see the same load on a shared machine.
class rawPingPongC {
public:
    // Throws a text when the sockets cannot be set up.
    rawPingPongC(rawTransport transport, std::size_t requestBytes, std::size_t replyBytes);
    // Shuts the asking end down, which ends the answering thread, and waits for it.
    ~rawPingPongC();
    rawPingPongC(const rawPingPongC&) = delete;
    rawPingPongC& operator=(const rawPingPongC&) = delete;

    // Round trips within the budget, each timed; pause > 0 spaces them that far apart (measured from
    // the end of one to the start of the next). Throws a text when the answering side has ended.
    latencyStatsC run(const budgetC& budget, std::chrono::microseconds pause = std::chrono::microseconds(0));

private:
    struct stateC;
    std::unique_ptr<stateC> state;
};

}  // namespace vindar::bench
