// bindingC: one module instance bound to a Zelmar function, and the calls that its events cause.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vpi_user.h>

#include "vpi/binding_options.h"
#include "vpi/bound_port.h"

namespace tresso {
class clientC;
}

namespace tresso::vpi {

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

    bindingC(sessionC& session, vpiHandle instance, std::string function, role how, bindingOptionsC options);
    ~bindingC();
    bindingC(const bindingC&) = delete;
    bindingC& operator=(const bindingC&) = delete;

    // Registers the ports and the function on the client, then sets up the triggers.
    void start(clientC& client, std::int32_t functionId, std::int32_t& nextPortId);
    // Removes every callback; nothing calls the function again.
    void stop();

    vpiHandle instance() const { return module; }
    bool live() const { return !stopped; }
    const std::string& function() const { return functionName; }

private:
    struct triggerC {
        bindingC* owner;
        vpiHandle signal;
        enum class edge { rising, falling, any } when;
        int last;  // the bit that decides an edge: 0, 1, or 2 for x and z
        vpiHandle callback = nullptr;
    };

    vpiHandle findSignal(const std::string& name) const;
    void addTrigger(const std::string& name, triggerC::edge when);
    void onEdge(triggerC& trigger);
    void scheduleAt(std::int64_t time);
    void cancelTimedCall();
    void askForCall();
    std::vector<std::vector<std::uint8_t>> sample() const;
    void call();

    static PLI_INT32 valueChanged(p_cb_data data);
    static PLI_INT32 delayDone(p_cb_data data);
    static PLI_INT32 readWrite(p_cb_data data);

    sessionC& session;
    vpiHandle module;
    vpiHandle scope;  // where the system task was called, for signal names relative to it
    std::string functionName;
    role how;
    bindingOptionsC options;
    std::vector<boundPortC> ports;
    std::vector<std::int32_t> portIds;       // parallel to ports
    std::vector<std::size_t> sentPorts;      // indices of the ports whose values go to the function
    std::map<std::int32_t, std::size_t> drivenPorts;  // id to index of the ports the function drives
    std::map<std::int32_t, std::vector<std::uint8_t>> known;  // what the server holds for each sent port
    std::optional<std::vector<std::vector<std::uint8_t>>> edgeValues;  // parallel to sentPorts
    std::vector<std::unique_ptr<triggerC>> triggers;  // their callbacks hold their addresses
    std::int32_t functionId = 0;
    int precision = 0;
    vpiHandle readWriteCallback = nullptr;  // the call asked for in this time step, until it runs
    vpiHandle timedCallback = nullptr;      // the one timed call to come, until it is due
    bool stopped = false;
};

}  // namespace tresso::vpi
