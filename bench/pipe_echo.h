// The local pipe alone, without the protocol or the call: ping-pong through the platform layer's pipe calls.
#pragma once

#include <cstddef>
#include <memory>

#include "bench/budget.h"
#include "bench/latency_stats.h"

namespace vindar::bench {

// A thread serves the pipe's server end: it reads each whole request with ReadFile, answers with
// one WriteFile and waits in FlushFileBuffers until it has been read, as the pipe channel does; the
// asking side does the same on the client end. What this costs over the raw ring ping-pong is the
// layer (handles, checks, waits); what a call costs over this is the protocol and the call path.
class pipeEchoC {
public:
    // Creates the pipe (the process's XDG_RUNTIME_DIR decides where) and connects to it; throws a
    // text when that fails, for instance while a server of this user holds the name.
    pipeEchoC(const char* pipeName, std::size_t requestBytes, std::size_t replyBytes);
    ~pipeEchoC();
    pipeEchoC(const pipeEchoC&) = delete;
    pipeEchoC& operator=(const pipeEchoC&) = delete;

    latencyStatsC run(const budgetC& budget);

private:
    struct stateC;
    std::unique_ptr<stateC> state;
};

}  // namespace vindar::bench
