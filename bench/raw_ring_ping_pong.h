// The floor of any transport through shared memory: plain ping-pong over two rings between two threads.
#pragma once

#include <cstddef>
#include <memory>

#include "bench/budget.h"
#include "bench/latency_stats.h"

namespace vindar::bench {

// One thread copies requestBytes into a ring and waits for replyBytes from the other ring; the
// other thread takes the whole request and answers. The rings sit in a shared mapping; each wait
// spins for up to 50 us and then sleeps on a futex, woken only when the other side says it sleeps:
// the same scheme as the local pipe, with nothing else around it (no handles, no locks, no checks),
// written apart from the platform layer on purpose, as the yardstick it is measured with.
class rawRingPingPongC {
public:
    // Throws a text when the mapping cannot be made.
    rawRingPingPongC(std::size_t requestBytes, std::size_t replyBytes);
    // Tells the answering thread to end, and waits for it.
    ~rawRingPingPongC();
    rawRingPingPongC(const rawRingPingPongC&) = delete;
    rawRingPingPongC& operator=(const rawRingPingPongC&) = delete;

    latencyStatsC run(const budgetC& budget);

private:
    struct stateC;
    std::unique_ptr<stateC> state;
};

}  // namespace vindar::bench
