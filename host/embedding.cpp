// embedding.cpp: a Zelmar host on its own thread, for tests and tools.
#include "host/embedding.h"

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/array_registry.h"
#include "host/host_core.h"
#include "host/work_queue.h"

namespace zelmar {

namespace {

std::atomic<bool> hostExists{false};

resultC failure(const std::string& id, const std::string& text) {
    resultC r;
    r.errorId = id;
    r.errorText = text;
    r.console = consoleC::errorLine(id, text);
    return r;
}

}  // namespace

struct hostC::stateC {
    std::unique_ptr<hostCoreC> core;
    std::thread thread;
    std::mutex stopLock;
    bool stopped = false;

    // Hands body to the host thread and waits for its result; on the host thread it runs at once.
    resultC onHost(std::function<resultC()> body) {
        if (onHostThread()) return body();
        auto done = std::make_shared<std::promise<resultC>>();
        auto answer = done->get_future();
        bool posted = workQueueC::instance().post([done, body = std::move(body)](bool run) {
            done->set_value(run ? body() : failure("zelmar:notRunning", "The host stopped before the command ran."));
        });
        if (!posted) return failure("zelmar:notRunning", "The host is not running.");
        return answer.get();
    }
};

hostC::hostC(hostOptionsC options) : state(std::make_unique<stateC>()) {
    if (hostExists.exchange(true)) {
        throw std::logic_error("A Zelmar host is already running in this process; stop it first.");
    }
    state->core = std::make_unique<hostCoreC>(options);
    // Open the queue before the thread starts, so that callbacks queued right after construction
    // are taken.
    workQueueC::instance().open();
    hostCoreC* core = state->core.get();
    state->thread = std::thread([core] { core->threadMain(); });
}

hostC::~hostC() { stop(); }

resultC hostC::run(const std::string& command) {
    hostCoreC* core = state->core.get();
    return state->onHost([core, command] { return core->runCommand(command); });
}

resultC hostC::runOnHost(std::function<void()> body) {
    hostCoreC* core = state->core.get();
    return state->onHost([core, body = std::move(body)] { return core->runBody(body); });
}

void hostC::defineFunction(const std::string& name, functionT function) {
    state->core->defineFunction(name, std::move(function));
}

void hostC::addPath(const std::string& dir) { state->core->modules.addPath(dir); }

std::size_t hostC::liveArrays() const { return arrayRegistryC::instance().liveArrays(); }

std::size_t hostC::persistentArrays() const { return arrayRegistryC::instance().persistentArrays(); }

std::vector<std::string> hostC::featureCalls() const { return state->core->featureCalls(); }

std::vector<std::string> hostC::evalStrings() const { return state->core->evalStrings(); }

bool hostC::exitRequested() const { return state->core->exitRequested; }

int hostC::exitStatus() const { return state->core->exitStatus; }

bool hostC::exitStatusGiven() const { return state->core->exitStatusGiven; }

void hostC::interrupt() { workQueueC::instance().requestInterrupt(); }

void hostC::requestStop() { workQueueC::instance().requestStop(); }

void hostC::stop() {
    std::lock_guard<std::mutex> guard(state->stopLock);
    if (state->stopped) return;
    workQueueC::instance().requestStop();
    // From the host thread itself the request is all we can do: the thread ends once the current
    // command returns, and the owner's later stop (or destructor) waits for it.
    if (onHostThread()) return;
    state->thread.join();
    state->stopped = true;
    hostExists = false;
}

bool hostC::running() const {
    std::lock_guard<std::mutex> guard(state->stopLock);
    return !state->stopped && !workQueueC::instance().stopRequested();
}

const zxArray* hostC::variable(const std::string& name) {
    requireHostThread("zelmar::hostC::variable");
    return hostCoreC::current()->interpreter.variable(name);
}

}  // namespace zelmar
