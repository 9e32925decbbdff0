// bindingC: one instance bound to a Zelmar function, and the calls that its events cause.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/binding_options.h"
#include "binding/bound_port.h"
#include "binding/simulator.h"
#include "client/call_reply.h"

namespace tresso {
class serverConnectionC;
}

namespace tresso::binding {

class sessionC;

// A test bench binding hands the instance's outputs to the function and drives its inputs with what
// the function returns; a component binding does the opposite, so the function plays the instance.
// Inout ports go both ways in either.
//
// Every call happens in the read-write phase of its time step, after the step's assignments have
// settled, so the values the function drives are applied in the same step without racing the
// processes that react to the same event. An edge keeps the values as they were at the edge itself,
// as a flip-flop would.
class bindingC {
public:
    enum class role { testBench, component };

    bindingC(sessionC& session, std::unique_ptr<instanceC> instance, std::string function, role how,
             bindingOptionsC options);
    ~bindingC();
    bindingC(const bindingC&) = delete;
    bindingC& operator=(const bindingC&) = delete;

    // Checks the triggers and ports, registers the ports and the function on the client, then sets
    // up the triggers. Throws a text for anything it refuses, before anything reaches the server.
    void start(serverConnectionC& client, std::int32_t functionId, std::int32_t& nextPortId);
    // Takes back every callback; nothing calls the function again.
    void stop();

    instanceC& instance() const { return *bound; }
    bool live() const { return !stopped; }
    const std::string& function() const { return functionName; }
    // The calls answered so far.
    std::uint64_t calls() const { return answered; }

private:
    enum class edge { rising, falling, any };
    struct triggerC {
        std::unique_ptr<signalC> signal;
        edge when;
        std::uint8_t last;  // the code of the bit that decides an edge, as it was
        callbackPtr callback;
    };

    std::unique_ptr<signalC> findTrigger(const std::string& option, const std::string& name, edge when) const;
    // Whether the function drives a port of this direction (else the port's values go to it; an inout
    // goes both ways).
    bool drivenByFunction(portDirection dir) const;
    void onChange(triggerC& trigger);
    void scheduleAt(std::int64_t time);
    void cancelTimedCall();
    void askForCall();
    std::vector<std::vector<std::uint8_t>> sample() const;
    void call();

    sessionC& session;
    simulatorC& simulator;
    std::unique_ptr<instanceC> bound;
    std::string functionName;
    role how;
    bindingOptionsC options;
    std::vector<boundPortC> ports;
    std::vector<std::int32_t> portIds;       // parallel to ports
    std::vector<std::size_t> sentPorts;      // indices of the ports whose values go to the function
    std::map<std::int32_t, std::size_t> drivenPorts;  // id to index of the ports the function drives
    std::map<std::int32_t, std::vector<std::uint8_t>> known;  // what the server holds for each sent port
    std::optional<std::vector<std::vector<std::uint8_t>>> edgeValues;  // parallel to sentPorts
    // The reply of the last call, kept for its storage: the next call reads into it. A call that
    // runs while another is still writing its reply's values finds it taken and uses its own.
    callReplyC spareReply;
    std::vector<std::unique_ptr<triggerC>> triggers;  // their callbacks hold their addresses
    std::int32_t functionId = 0;
    int precision = 0;
    callbackPtr readWriteCallback;  // the call asked for in this time step, until it runs
    callbackPtr timedCallback;      // the one timed call to come, until it is due
    std::int64_t stepOfCalls = -1;  // the time step of the latest call
    int callsInStep = 0;            // and how many were made in it
    bool stopped = false;
    std::uint64_t answered = 0;
};

}  // namespace tresso::binding
