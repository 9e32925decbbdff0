// hostCallJob: the job that carries out one call request in Zelmar's thread.
#include "protocol/host_call_job.h"

#include "platform/co_location.h"

#include <exception>
#include <new>
#include <string>

#include "porttypes/host_strings.h"
#include "porttypes/assertion_failure.h"
#include "porttypes/array_disposal_list.h"
#include "protocol/client.h"
#include "protocol/host_function.h"
#include "hostthread/z_thread_mgr.h"
#include "zelmar.h"

namespace vindar {

namespace {

// The arrays of one call that are neither the record's nor a port's: destroyed when the call is over,
// however it ended, because one callback run may serve many calls before Zelmar cleans up after it.
struct callArraysC {
    zxArray* portInfo = nullptr;
    zxArray* outputs[2] = {nullptr, nullptr};

    ~callArraysC() {
        for (zxArray* array : {outputs[0], outputs[1], portInfo})
            if (array != nullptr) zxDestroyArray(array);
    }
};

// What Zelmar says its last error was: the text as it is (not upper-cased), and its identifier.
struct lastErrorC {
    std::string text;
    std::string identifier;
};

// The identifier of a call that the host cut short: its user interrupted it, or the host is ending.
const char* const interruptedId = "zelmar:interrupted";

lastErrorC lastError() {
    zxArray* outputs[2] = {nullptr, nullptr};
    if (zexCallZelmar(2, outputs, 0, nullptr, "lasterr") != 0) return {};
    struct destroyC {
        zxArray** outputs;
        // The result arrays are ours to destroy whatever failed; a failure passes on.
        ~destroyC() {
            for (int i = 0; i < 2; i++)
                if (outputs[i] != nullptr) zxDestroyArray(outputs[i]);
        }
    } destroy{outputs};
    lastErrorC error;
    if (outputs[0] != nullptr) error.text = toStdString(outputs[0], false);
    if (outputs[1] != nullptr) error.identifier = toStdString(outputs[1], false);
    return error;
}

// An internal failure of the call, which ends the connection, and the text shown through
// Zelmar's "error". Nothing here may escape, not even while the failure is being reported.
void reportFailure(clientC& client, const char* text) noexcept {
    client.callStatus = clientC::callStatusE::internalFailure;
    try {
        client.failureText = text;
        // The trap flag is first set just before the function call; a failure before it must not let
        // "error" unwind through this job.
        zexSetTrapFlag(1);
        zxArray* arguments[1] = {toHostString(client.failureText)};
        zxArray* outputs[1] = {nullptr};
        zexCallZelmar(0, outputs, 1, arguments, "error");
        zxDestroyArray(arguments[0]);
    } catch (...) {
        // Reporting failed too (no memory for the text): the status already ends the connection,
        // and the job must not unwind into Zelmar.
    }
}

void runCall(clientC& client) {
    drainArrayDisposalList();
    hostFunctionC& function = *client.currentFunction;
    callArraysC call;
    zxArray* arguments[3] = {function.buildInputStruct(client.signalCache), function.updateTimeArray(),
                             nullptr};

    zexSetTrapFlag(1);
    int failed;
    if (function.portInfoPending) {
        // Cleared before the call: only the first call of a record passes argument 3, whether or not
        // it succeeds.
        function.portInfoPending = false;
        arguments[2] = call.portInfo = function.buildPortInfo(client.signalCache);
        failed = zexCallZelmar(2, call.outputs, 3, arguments, function.name.c_str());
    } else {
        failed = zexCallZelmar(2, call.outputs, 2, arguments, function.name.c_str());
    }

    if (failed != 0) {
        lastErrorC error = lastError();
        // The host wants its thread back (to end, or to give its user the prompt): the calls of
        // other simulators queued behind this one wait for the next run instead of keeping the
        // thread in this one. This call still fails to its simulator as any call does.
        if (error.identifier == interruptedId) zThreadMgrC::endRunAfterJob();
        if (error.text == client.errorText) {
            client.callStatus = clientC::callStatusE::sameError;
        } else {
            client.callStatus = clientC::callStatusE::newError;
            client.errorText = std::move(error.text);
        }
        return;
    }
    client.callStatus = clientC::callStatusE::succeeded;
    client.errorText.clear();
    function.applyOutputs(call.outputs[0], client.signalCache);
    client.nextTime = function.nextTimeFrom(call.outputs[1]);
}

}  // namespace

namespace {

// Set by the module state's constructor before any thread of the module starts; read-only afterwards.
protocolStateC* installedState = nullptr;

}  // namespace

void installProtocolState(protocolStateC* state) { installedState = state; }

protocolStateC& protocolState() { return *installedState; }

void hostCallJob(void* argument) noexcept {
    clientC& client = *static_cast<clientC*>(argument);
    // Zelmar's thread goes where its process's one co-simulation is kept, if it is.
    followOnSharedThread();
    // Set for the whole job, so that the model's own calls into the module see whose call it is.
    struct callerC {
        explicit callerC(std::uint64_t connection) { installedState->callingConnection = connection; }
        ~callerC() { installedState->callingConnection = 0; }
    } caller(client.connection);
    try {
        runCall(client);
    } catch (const std::string& text) {
        reportFailure(client, text.c_str());
    } catch (const dbg::assertionFailureC& failure) {
        reportFailure(client, failure.text().empty() ? "Internal failure in the call: a broken precondition"
                                                     : failure.text().c_str());
    } catch (const std::bad_alloc&) {
        reportFailure(client, "Fatal error - memory allocation failed");
    } catch (const std::exception& failure) {
        reportFailure(client, failure.what());
    } catch (...) {
        // The job runs inside Zelmar's callback and must never unwind into it.
        reportFailure(client, "Internal failure in the call");
    }
    // The changed in ports are queued here, not after the hand-back: their values and flags were
    // just written on this thread, and a port read and cleared by the connection thread would move
    // each of its cache lines between the two processors twice a call (a quarter of the cost of a
    // port pair at hundreds of ports). The bytes leave in the channel's copy area, one contiguous
    // run that the send reads. Nothing is sent from here; a failure to queue goes to the connection
    // thread as it is, which ends the connection with it, as it always has. Always here: one owner
    // for the step, whatever else waits for this thread.
    client.replyFailure = nullptr;
    if (client.callStatus != clientC::callStatusE::internalFailure) {
        try {
            client.signalCache.sendChangedInPorts(*client.currentFunction);
        } catch (...) {
            client.replyFailure = std::current_exception();
        }
    }
    // The last touch of the client's call fields: from here on they are the connection thread's.
    client.handOff.handBack();
}

}  // namespace vindar
