// sessionC: the one connection of this simulator process to Vindar, shared by all its bindings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vpi_user.h>

#include "vpi/binding.h"
#include "vpi/binding_options.h"

namespace tresso {
class clientC;
}

namespace tresso::vpi {

// Runs on the simulator's one thread, in system task calls and callbacks; nothing here is shared
// with another thread.
class sessionC {
public:
    // Exit codes of a simulation that the binding ends.
    static constexpr int exitZelmarError = 1;
    static constexpr int exitLostConnection = 2;
    static constexpr int exitBadUse = 3;

    static sessionC& instance();

    // Binds an instance; the first binding opens the connection its options ask for. Any failure
    // ends the simulation with a message.
    void bind(vpiHandle instance, const std::string& function, bindingC::role how, const std::string& optionsText);
    // Ends one instance's binding, or every binding when instance is null; the connection closes
    // when no binding is left. The simulation goes on.
    void unbind(vpiHandle instance);

    // Prints "tresso: " and the text, drops the connection and ends the simulation at the end of this
    // time step with the exit code.
    void fail(int exitCode, const std::string& text);
    // At the end of the simulation: a clean goodbye to the server.
    void close();

    bool alive() const { return !failed; }
    clientC& client();
    std::string transportText() const { return transport.transportText(); }

private:
    sessionC() = default;
    void connect(const bindingOptionsC& options);

    std::unique_ptr<clientC> connection;
    bindingOptionsC transport;  // the options that opened the connection
    std::vector<std::unique_ptr<bindingC>> bindings;  // kept to the end: callbacks may still name them
    std::int32_t nextFunctionId = 1;
    std::int32_t nextPortId = 1;
    bool failed = false;
};

}  // namespace tresso::vpi
