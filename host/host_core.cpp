// host_core.cpp: the running host: the function table, errors and the trap flag, entries, and the
// life of the host thread.
#include "host/host_core.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <thread>

#include "host/array.h"
#include "host/builtins.h"
#include "host/entry_scope.h"
#include "host/work_queue.h"

namespace zelmar {

namespace {

std::atomic<hostCoreC*> runningHost{nullptr};

// Turns what a function may throw besides a host error into one, so that neither a module's own
// exception nor a defined function's reaches the host's loop.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const hostErrorC&) {
        throw;
    } catch (const std::exception& e) {
        throw hostErrorC("zelmar:unexpectedException", std::string("Unexpected C++ exception: ") + e.what());
    } catch (...) {
        // Nothing may unwind through a module's C entry point: any other exception becomes a Zelmar
        // error of its own.
        throw hostErrorC("zelmar:unexpectedException", "Unexpected C++ exception.");
    }
}

// The moment that pause(seconds) and busy(seconds) end: never for Inf, NaN or a span beyond what the
// clock can hold, now for a negative one.
workQueueC::clockT::time_point deadlineAfter(double seconds) {
    using clockT = workQueueC::clockT;
    auto start = clockT::now();
    clockT::time_point deadline = clockT::time_point::max();
    if (!std::isinf(seconds)) {
        double limit = std::chrono::duration<double>(clockT::time_point::max() - start).count();
        if (seconds < limit) deadline = start + std::chrono::duration_cast<clockT::duration>(
                                                     std::chrono::duration<double>(std::max(seconds, 0.0)));
    }
    return deadline;
}

}  // namespace

constinit thread_local bool isHostThread __attribute__((tls_model("initial-exec"))) = false;

void refuseOffHostThread(const char* operation) {
    std::fprintf(stderr, "zelmar: %s called outside the host thread; zex and zx operations may only "
                         "run on the host thread\n", operation);
    std::fflush(stderr);
    std::abort();
}

hostCoreC::hostCoreC(const hostOptionsC& options)
    : console(options.echo), modules(options.path), interpreter(*this) {}

hostCoreC::~hostCoreC() = default;

hostCoreC* hostCoreC::current() { return runningHost.load(); }

void hostCoreC::threadMain() {
    isHostThread = true;
    runningHost = this;
    auto& queue = workQueueC::instance();
    {
        // Arrays made outside any other entry (there should be none) die with the thread.
        entryScopeC base;
        for (;;) {
            std::deque<workQueueC::callbackT> callbacks;
            workQueueC::taskT task;
            auto wake = queue.waitIdle(callbacks, task);
            if (wake == workQueueC::wakeT::stop) break;
            if (wake == workQueueC::wakeT::callbacks) {
                runCallbacks(callbacks);
            } else {
                task(true);
            }
        }
        stopSequence();
    }
    runningHost = nullptr;
    isHostThread = false;
}

void hostCoreC::stopSequence() {
    auto& queue = workQueueC::instance();
    std::deque<workQueueC::callbackT> callbacks;
    queue.takeCallbacks(callbacks);
    runCallbacks(callbacks);

    // Each module's at-exit function once, the last loaded first, while every module is still there.
    atExitBegun = true;
    auto order = modules.loadOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (auto function = std::exchange((*it)->atExit, nullptr)) runAtExit(function);
    }
    if (auto function = std::exchange(embeddingAtExit, nullptr)) runAtExit(function);

    // From here on nobody can queue; what was queued before still runs once, and work handed over
    // but never started is answered as failed.
    for (auto& task : queue.close()) task(false);
    queue.takeCallbacks(callbacks);
    runCallbacks(callbacks);

    interpreter.clear();
    modules.unloadAll();
}

void hostCoreC::runAtExit(void (*function)()) {
    try {
        entryScopeC scope;
        guarded([function] { function(); });
    } catch (const hostErrorC& e) {
        recordError(e);
        if (!endedByStop(e)) console.error(e.identifier, e.text, true);
    }
}

void hostCoreC::runCallback(ztCallback callback, void* data) {
    try {
        entryScopeC scope;
        guarded([callback, data] { callback(data); });
    } catch (const hostErrorC& e) {
        recordError(e);
        if (!endedByStop(e)) console.error(e.identifier, e.text, true);
    }
}

void hostCoreC::runCallbacks(std::deque<std::pair<ztCallback, void*>>& callbacks) {
    while (!callbacks.empty()) {
        auto [callback, data] = callbacks.front();
        callbacks.pop_front();
        runCallback(callback, data);
    }
}

void hostCoreC::call(const std::string& name, int nlhs, zxArray** outputs, int nrhs, const zxArray** inputs,
                     bool wantAns) {
    if (nlhs < 0 || nrhs < 0) throw hostErrorC("zelmar:badCall", "A call cannot have a negative number of arguments.");
    builtinT builtin = findBuiltin(name);
    std::shared_ptr<const functionT> defined;
    moduleC* module = nullptr;
    if (!builtin) {
        // A definition on another thread that has not counted itself yet is one that came after
        // this call.
        if (definitions.load(std::memory_order_acquire) == lastFunctionAt && lastFunction && name == lastFunctionName) {
            defined = lastFunction;
        } else {
            std::lock_guard<std::mutex> guard(tablesLock);
            auto it = functions.find(name);
            if (it != functions.end()) {
                defined = it->second;
                lastFunctionName = name;
                lastFunction = defined;
                lastFunctionAt = definitions.load(std::memory_order_relaxed);
            }
        }
    }
    if (!builtin && !defined) module = modules.find(name);
    if (!builtin && !defined && !module) {
        throw hostErrorC("zelmar:undefinedFunction", "Undefined function '" + name + "'.");
    }

    // A function that calls itself without end would otherwise overflow the host thread's stack.
    if (callDepth >= maxCallDepth) {
        throw hostErrorC("zelmar:recursionLimit",
                         "Maximum recursion limit of " + std::to_string(maxCallDepth) + " reached.");
    }
    struct depthC {
        int& depth;
        explicit depthC(int& d) : depth(d) { ++depth; }
        ~depthC() { --depth; }
    } depth{callDepth};

    // Every slot starts empty, so an output the function leaves alone is seen as not assigned. The
    // usual few outputs need no allocation.
    constexpr int fewOutputs = 8;
    zxArray* fewSlots[fewOutputs] = {};
    std::vector<zxArray*> manySlots(nlhs > fewOutputs ? static_cast<std::size_t>(nlhs) : 0u, nullptr);
    zxArray** slots = nlhs > fewOutputs ? manySlots.data() : fewSlots;
    {
        entryScopeC scope;
        guarded([&] {
            if (builtin) {
                builtin(*this, nlhs, slots, nrhs, inputs);
            } else if (defined) {
                (*defined)(nlhs, slots, nrhs, inputs);
            } else {
                moduleStack.push_back(module);
                struct popC {
                    std::vector<moduleC*>& stack;
                    ~popC() { stack.pop_back(); }
                } pop{moduleStack};
                module->entry(nlhs, slots, nrhs, inputs);
            }
        });
        for (int i = 0; i < nlhs; i++) {
            if (!slots[i]) {
                throw hostErrorC("zelmar:unassignedOutputs",
                                 "One or more output arguments not assigned during call to '" + name + "'.");
            }
        }
        std::size_t handed = nlhs > 0 ? static_cast<std::size_t>(nlhs) : (wantAns ? 1u : 0u);
        for (std::size_t i = 0; i < handed; i++) {
            if (!slots[i]) continue;
            // The caller gets arrays of its own: an output that is no temporary of this call (a
            // persistent array, an input, a field of something, the same array twice) goes out as a
            // copy sharing its data, so that the caller destroying it hurts nobody.
            if (!scope.owns(slots[i])) slots[i] = newSharedCopy(slots[i]);
            scope.handOut(slots[i]);
        }
        for (std::size_t i = 0; i < handed; i++) outputs[i] = slots[i];
    }
}

resultC hostCoreC::runBody(const std::function<void()>& body) {
    resultC result;
    console.push(&result);
    try {
        entryScopeC scope;
        guarded(body);
        result.ok = true;
    } catch (const hostErrorC& e) {
        recordError(e);
        result.errorId = e.identifier;
        result.errorText = e.text;
        // A command that a stop ended did not fail in the user's eyes: they asked for the end (a
        // signal to the program). The result still says why it ended.
        if (!endedByStop(e)) console.error(e.identifier, e.text, false);
    }
    console.pop();
    return result;
}

resultC hostCoreC::runCommand(const std::string& line) {
    return runBody([this, &line] { interpreter.run(line); });
}

int hostCoreC::evalString(const std::string& line) {
    recordEval(line);
    try {
        entryScopeC scope;
        guarded([this, &line] { interpreter.run(line); });
        return 0;
    } catch (const hostErrorC& e) {
        recordError(e);
        if (!endedByStop(e)) console.error(e.identifier, e.text, true);
        return 1;
    }
}

namespace {
constexpr const char* interruptedId = "zelmar:interrupted";
}

bool hostCoreC::endedByStop(const hostErrorC& error) {
    return error.identifier == interruptedId && workQueueC::instance().stopRequested();
}

void hostCoreC::refuseCallWhenStopping(const std::string& name) {
    if (!workQueueC::instance().stopRequested() || atExitBegun || findBuiltin(name)) return;
    throw hostErrorC(interruptedId, "Operation terminated by user.");
}

void hostCoreC::pause(double seconds) {
    using clockT = workQueueC::clockT;
    auto& queue = workQueueC::instance();
    const clockT::time_point deadline = deadlineAfter(seconds);
    for (;;) {
        std::deque<workQueueC::callbackT> callbacks;
        bool uninterrupted = queue.waitCallbacks(deadline, callbacks);
        runCallbacks(callbacks);
        if (!uninterrupted) throw hostErrorC(interruptedId, "Operation terminated by user.");
        if (clockT::now() >= deadline) return;
    }
}

void hostCoreC::busy(double seconds) {
    if (!workQueueC::instance().waitInterrupt(deadlineAfter(seconds))) {
        throw hostErrorC(interruptedId, "Operation terminated by user.");
    }
}

moduleC* hostCoreC::callerModule(const void* caller) {
    if (moduleC* m = modules.containing(caller)) return m;
    return moduleStack.empty() ? nullptr : moduleStack.back();
}

void hostCoreC::lockModule(const void* caller) {
    if (moduleC* m = callerModule(caller)) m->locked = true;
}

void hostCoreC::setAtExit(const void* caller, void (*function)()) {
    if (moduleC* m = callerModule(caller)) {
        m->atExit = function;
    } else {
        embeddingAtExit = function;
    }
}

void hostCoreC::defineFunction(const std::string& name, functionT function) {
    std::lock_guard<std::mutex> guard(tablesLock);
    functions[name] = std::make_shared<const functionT>(std::move(function));
    definitions.fetch_add(1, std::memory_order_release);
}

void hostCoreC::recordFeature(const std::string& call) {
    std::lock_guard<std::mutex> guard(tablesLock);
    features.push_back(call);
}

void hostCoreC::recordEval(const std::string& command) {
    std::lock_guard<std::mutex> guard(tablesLock);
    evals.push_back(command);
}

std::vector<std::string> hostCoreC::featureCalls() {
    std::lock_guard<std::mutex> guard(tablesLock);
    return features;
}

std::vector<std::string> hostCoreC::evalStrings() {
    std::lock_guard<std::mutex> guard(tablesLock);
    return evals;
}

}  // namespace zelmar
