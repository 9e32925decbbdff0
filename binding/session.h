// sessionC: the one connection of a simulator process to Vindar, shared by all its bindings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "binding/binding_options.h"
#include "client/call_reply.h"
#include "binding/simulator.h"

namespace tresso {
class serverConnectionC;
}

namespace tresso::binding {

// Runs on the simulator's one thread, in the layer's entry points and callbacks; nothing here is
// shared with another thread. A layer keeps one session for the whole process.
class sessionC {
public:
    // Exit codes of a simulation that the binding ends.
    static constexpr int exitZelmarError = 1;
    static constexpr int exitLostConnection = 2;
    static constexpr int exitBadUse = 3;

    explicit sessionC(simulatorC& simulator);
    ~sessionC();
    sessionC(const sessionC&) = delete;
    sessionC& operator=(const sessionC&) = delete;

    // Binds an instance; the first binding opens the connection its options ask for. Any failure
    // ends the simulation with a message.
    void bind(std::unique_ptr<instanceC> instance, const std::string& function, bindingC::role how,
              const std::string& optionsText);
    // Ends the binding of the instance with this full name, or every binding when name is null; the
    // connection closes when no binding is left. The simulation goes on.
    void unbind(const std::string* instanceName);

    // Prints "tresso: " and the text, drops the connection and ends the simulation at the end of this
    // time step with the exit code. Only the first failure ends it; later texts are still printed.
    void fail(int exitCode, const std::string& text);
    // At the end of the simulation: a clean goodbye to the server.
    void close();

    bool alive() const { return !failed; }
    // The calls answered to the latest binding of the instance with this full name; -1 for none.
    long long calls(const std::string& instanceName) const;
    serverConnectionC& client();
    // The reply to the call just sent. With a limit, a reply that has not come in time ends the wait
    // and closes the connection, and the text thrown then says so (see timedOut).
    // Read into reply, whose port values keep their storage from call to call.
    void readReply(const std::optional<std::chrono::milliseconds>& limit, callReplyC& reply);
    // True once a call ran out of its time: the connection is gone because the host did not answer.
    bool timedOut() const { return callTimedOut; }
    std::string transportText() const { return transport.transportText(); }
    bool overPipe() const { return transport.transport == bindingOptionsC::transportKind::pipe; }
    simulatorC& simulator() { return sim; }

private:
    void connect(const bindingOptionsC& options);

    simulatorC& sim;
    std::unique_ptr<serverConnectionC> connection;
    bindingOptionsC transport;  // the options that opened the connection
    std::vector<std::unique_ptr<bindingC>> bindings;  // kept to the end: callbacks may still name them
    std::int32_t nextFunctionId = 1;
    std::int32_t nextPortId = 1;
    bool failed = false;
    bool callTimedOut = false;
};

}  // namespace tresso::binding
