// The raw transports that every Vindar figure is compared with: plain ping-pong between two threads.
#pragma once

#include <cstddef>

#include "bench/budget.h"
#include "bench/latency_stats.h"

namespace vindar::bench {

enum class rawTransport { tcp, unixStream };

// One thread sends requestBytes and waits for replyBytes; the other reads the whole request and
// answers. Plain sockets with their default options, as an application that knows nothing of Vindar
// would use them: loopback TCP on 127.0.0.1, or a connected AF_UNIX stream socket pair (the transport
// under the local pipe). Throws a text when the sockets cannot be set up.
latencyStatsC rawPingPong(rawTransport transport, std::size_t requestBytes, std::size_t replyBytes,
                          const budgetC& budget);

}  // namespace vindar::bench
