// clientC: the server side of one connected simulator, with its message dispatch and its caches.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "hostthread/z_thread_mgr.h"
#include "protocol/call_policy.h"
#include "protocol/host_function.h"
#include "platform/co_location.h"
#include "platform/wait_policy.h"
#include "transport/message_codes.h"
#include "protocol/shared_handle.h"
#include "protocol/signal_registry.h"
#include "sync/hand_off.h"

namespace vindar {

class channelC;

// A client object lives exactly as long as its connection. The connection loop creates it once the
// channel exists and then hands it one code byte after another; every failure, and the simulator's
// own shutdown request, leaves dispatch as a text exception (std::string), after which the loop ends
// the connection and destroys the client with everything the simulator registered.
//
// Threads: used by its connection thread only, except that during a call Zelmar's thread runs the
// call job on it (the fields marked "call hand-off" below, and the ports and function record of the
// call) while the connection thread waits inside the host thread manager. The call hand-off orders
// the two: runJob (zThreadMgrC::runInZ) returns only once the job has ended, and the job's gate
// makes its writes visible. There is no lock; handOff checks the order at every call, and the
// ThreadSanitizer build checks it in the tests where the two threads meet.
class clientC {
public:
    // channel: the connection's channel, not owned. timeAsInt64: the time type of the server that
    // accepted the connection, handed on to every function record and time port. connection: the
    // connection's number (the trace's), which a model's call can ask for. policy: the functions
    // that the server lets its simulators call; a name it refuses ends the connection. runJob: how
    // each call's job gets to Zelmar's thread.
    clientC(channelC& channel, bool timeAsInt64, std::uint64_t connection = 0,
            std::shared_ptr<const callPolicyC> policy = callPolicyC::anyFunction(),
            zThreadMgrC::jobRunnerT runJob = zThreadMgrC::runInZ);
    ~clientC();
    clientC(const clientC&) = delete;
    clientC& operator=(const clientC&) = delete;

    // Reads the rest of the message that the code byte opens and carries it out; a call request is
    // answered with the changed in ports and one status, in one flush. code is the byte the loop read,
    // or noCodeRead for dispatch to read it itself. Every message is read whole, so the stream stays
    // in step; a code that no client sends ends the connection before anything more is read.
    void dispatch(std::uint32_t code);

    // Queues the status reply of the call just made; status 1 raises the call's failure instead.
    void sendCallStatus();

    const bool timeAsInt64;
    const std::uint64_t connection;
    const std::shared_ptr<const callPolicyC> policy;
    const zThreadMgrC::jobRunnerT runJob;
    channelC& channel;
    signalRegistryC signalCache;
    std::map<std::int32_t, sharedHandleC<hostFunctionC>> functionCache;
    // Call hand-off: the function being called.
    hostFunctionC* currentFunction = nullptr;
    // Call hand-off: the last Zelmar error sent to the simulator; a repeat of it is answered
    // replySameError.
    std::string errorText;
    // How a call ended: an internal failure ends the connection; a Zelmar error is answered with its
    // text the first time and as the same error while it repeats.
    enum class callStatusE { succeeded, internalFailure, newError, sameError };
    // Call hand-off: how the last call ended.
    callStatusE callStatus = callStatusE::succeeded;
    // Call hand-off: the next call time that the last successful call asked for, in time units; 0 or
    // less: none.
    std::int64_t nextTime = 0;
    // Call hand-off: the text of the last internal failure: the connection ends with it,
    // so that what the connection loop records says why.
    std::string failureText;
    // Call hand-off: what failed while the job queued the changed in ports, if anything; the
    // connection thread throws it again, so that it ends the connection as it would have there.
    std::exception_ptr replyFailure;
    // Who holds the call hand-off's fields: handed over by serveCall, handed back by the call job as
    // its last step.
    handOffC handOff;

private:
    // The connection thread's two waiting places: for the next call after each reply, and for its
    // job's end on Zelmar's thread. Each learns from this connection's waits alone.
    waitPlaceC nextCall;
    waitPlaceC jobEnd;
    // The connection's row in the machine's table of co-simulations: each call keeps the connection
    // thread where the table says, and Zelmar's thread follows it (co_location.h).
    coLocationC place;
    std::chrono::steady_clock::time_point answeredAt{};
    // The first message after a reply that comes this long after it finds Zelmar's run ended (or
    // about to: a run sleeps a few milliseconds for a next job before it ends), so the host is asked
    // for a run before the call is read (zThreadMgrC::expectJob). A shorter gap leaves the lock of
    // the manager alone: the run that served the last call is still there.
    static constexpr std::chrono::milliseconds quietBeforeExpecting{1};
    bool firstAfterReply = false;

    void serveRegisterFunction();
    void serveRenameFunction();
    void serveCall(bool asName);
    hostFunctionC& lookUpFunction();
};

}  // namespace vindar
