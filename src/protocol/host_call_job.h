// hostCallJob: the job that carries out one call request in Zelmar's thread.
#pragma once

#include <cstdint>

namespace vindar {

// Run by the host thread manager in Zelmar's thread, with the clientC of the connection as its argument,
// while that connection's thread waits. It calls the client's currentFunction and leaves the outcome
// in callStatus, errorText, nextTime (and failureText) and in the ports' new values.
//
// It never lets anything escape: every failure, whatever its type, becomes status 1 and its text is
// handed to Zelmar's "error". A job that unwound would leave its submitter and the manager waiting
// for good.
void hostCallJob(void* client) noexcept;

// The protocol layer's part of the module state (gateway/module_state.h), which owns it and installs
// it when it is made, before any thread of the module runs.
struct protocolStateC {
    // The number of the connection whose call runs in Zelmar's thread now, 0 between calls: what
    // vindar('caller') answers a model, so that one host can keep apart the state of several
    // simulations. Written and read in Zelmar's thread only.
    std::uint64_t callingConnection = 0;
};

void installProtocolState(protocolStateC* state);
// The installed state; Zelmar's thread only.
protocolStateC& protocolState();

}  // namespace vindar
