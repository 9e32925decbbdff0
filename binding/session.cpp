// sessionC: the one connection of a simulator process to Vindar, shared by all its bindings.
#include "binding/session.h"

#include <chrono>

#include "client/server_connection.h"
#include "client/pipe_connect.h"

namespace tresso::binding {

namespace {

// The pipe serves one simulator at a time and takes the next within moments; a simulation started
// right after another, or just as the server starts, waits this long for it.
constexpr auto pipeWait = std::chrono::seconds(10);

}  // namespace

sessionC::sessionC(simulatorC& simulator) : sim(simulator) {}

sessionC::~sessionC() = default;

serverConnectionC& sessionC::client() {
    if (!connection)
        throw std::string("the connection is closed");
    return *connection;
}

void sessionC::connect(const bindingOptionsC& options) {
    transport = options;
    // The process's waits follow its first binding; the later ones share its connection.
    vindar::setWaitMode(options.wait.value_or(vindar::waitModeE::automatic));
    if (transport.transport == bindingOptionsC::transportKind::unset)
        transport.transport = bindingOptionsC::transportKind::pipe;
    if (transport.transport == bindingOptionsC::transportKind::socket)
        connection = serverConnectionC::connect(transport.host, transport.port);
    else
        connection = connectPipe(vindarPipeName, pipeWait);
}

void sessionC::readReply(const std::optional<std::chrono::milliseconds>& limit, callReplyC& reply) {
    serverConnectionC& link = client();
    if (!limit) {
        link.readReply(reply);
        return;
    }
    // The reply's reads carry the deadline themselves, on this thread; a call that runs out of it
    // leaves its connection closed.
    if ((callTimedOut = !link.readReplyWithin(reply, *limit)))
        throw std::string("no reply in time");
}

void sessionC::bind(std::unique_ptr<instanceC> instance, const std::string& function, bindingC::role how,
                    const std::string& optionsText) {
    if (failed)
        return;
    const std::string name = instance->fullName();
    bindingOptionsC options;
    try {
        options = bindingOptionsC::parse(optionsText);
        if (connection && options.transport != bindingOptionsC::transportKind::unset &&
            (options.transport != transport.transport || options.transportText() != transport.transportText()))
            throw "bad option: this simulation is connected over " + transport.transportText() +
                ", and all its bindings share that one connection";
        for (const auto& b : bindings)
            if (b->live() && b->instance().fullName() == name)
                throw name + " is bound already";
    } catch (const std::string& text) {
        fail(exitBadUse, text);
        return;
    }
    auto binding = std::make_unique<bindingC>(*this, std::move(instance), function, how, options);
    bindingC& b = *binding;
    bindings.push_back(std::move(binding));
    bool connected = connection != nullptr;
    try {
        if (!connection)
            connect(options);
        connected = true;
        b.start(*connection, nextFunctionId++, nextPortId);
    } catch (const std::string& text) {
        if (!connected)
            fail(exitLostConnection, "could not connect to Vindar over " + options.transportText() + ": " + text);
        else
            fail(exitBadUse, name + " cannot be bound to " + function + ": " + text);
    }
}

void sessionC::unbind(const std::string* instanceName) {
    // A stopped binding stays in the list, since a callback already queued may still name it.
    bool anyLeft = false;
    for (auto& b : bindings) {
        if (instanceName == nullptr || b->instance().fullName() == *instanceName)
            b->stop();
        anyLeft = anyLeft || b->live();
    }
    if (!anyLeft)
        close();
}

long long sessionC::calls(const std::string& instanceName) const {
    for (auto b = bindings.rbegin(); b != bindings.rend(); ++b)
        if ((*b)->instance().fullName() == instanceName)
            return static_cast<long long>((*b)->calls());
    return -1;
}

void sessionC::fail(int exitCode, const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    sim.print("tresso: " + line);
    if (failed)
        return;
    failed = true;
    for (auto& b : bindings)
        b->stop();
    connection.reset();
    sim.finish(exitCode);
}

void sessionC::close() {
    if (!connection)
        return;
    try {
        connection->remoteShutdown();
    } catch (const std::string&) {
        // The server went first; there is nobody left to say goodbye to.
    }
    connection.reset();
}

}  // namespace tresso::binding
