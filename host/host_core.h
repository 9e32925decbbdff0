// host_core.h: the running host: the function table, the workspace, errors and the trap flag, and the
// life of the host thread. The zex/zx/zt entry points and the embedding API both reach it here.
#ifndef ZELMAR_HOST_HOST_CORE_H
#define ZELMAR_HOST_HOST_CORE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/embedding.h"
#include "host/host_error.h"
#include "host/interpreter.h"
#include "host/module_table.h"
#include "zelmar.h"

namespace zelmar {

// Set on the host thread while it runs. Initial-exec and constant-initialized: every zex and zx
// entry point reads it with one instruction, neither through the dynamic linker nor through a
// wrapper that asks whether it has been made yet. libzelmar is loaded with its program, never opened
// later, so its thread-local block is there from the start.
extern constinit thread_local bool isHostThread __attribute__((tls_model("initial-exec")));

// Reports an operation called off the host thread and aborts.
[[noreturn]] void refuseOffHostThread(const char* operation);

// Aborts the process, naming the operation, unless the caller runs on the host thread. Every zex and
// zx entry point starts with it.
inline void requireHostThread(const char* operation) {
    if (!isHostThread) refuseOffHostThread(operation);
}
inline bool onHostThread() { return isHostThread; }

// Everything but the members marked otherwise is touched on the host thread only.
class hostCoreC {
public:
    explicit hostCoreC(const hostOptionsC& options);
    ~hostCoreC();

    // The host that runs now, or NULL; set and cleared by the host thread.
    static hostCoreC* current();

    // The host thread's whole life: serve callbacks and work until stopped, then run the at-exit
    // functions and unload the modules.
    void threadMain();

    // Calls a function by name with the lookup order built-ins, defined functions, modules. The call
    // is an entry of its own: its temporaries die with it, its outputs go to the caller. outputs must
    // have room for max(nlhs, 1) arrays when wantAns is set, else for nlhs.
    void call(const std::string& name, int nlhs, zxArray** outputs, int nrhs, const zxArray** inputs,
              bool wantAns);

    // A whole command line through the parser, with the console captured into the result.
    resultC runCommand(const std::string& line);
    resultC runBody(const std::function<void()>& body);
    // zexEvalString: the command runs in the current entry's console; a failure is shown and answered.
    int evalString(const std::string& line);
    // Runs one thread callback as an entry; what it raises is shown, never propagated.
    void runCallback(ztCallback callback, void* data);
    void runCallbacks(std::deque<std::pair<ztCallback, void*>>& callbacks);

    // Records a caught error for lasterr.
    void recordError(const hostErrorC& error) {
        lastError = error.text;
        lastErrorId = error.identifier;
    }

    // zexCallZelmar, before it calls name: once a stop is asked for, the work that runs is cut
    // short as a real host's Ctrl-C cuts a running call. A function called by name fails at once
    // as interrupted, so that a module that keeps this thread busy with call after call (a server
    // serving a simulator that calls back to back) hands it back and the host can end. The
    // built-ins still answer (lasterr must tell the caller why its call failed; pause and busy end
    // under a stop by themselves), and so do the calls of the at-exit functions: they are the
    // orderly end itself.
    void refuseCallWhenStopping(const std::string& name);

    // True for the failure of a pause or busy that a stop request ended: nothing the user needs to
    // be shown.
    static bool endedByStop(const hostErrorC& error);

    // pause and busy.
    void pause(double seconds);
    void busy(double seconds);

    // zexLock and zexAtExit: the module is the one whose code made the call (found by address), else
    // the module whose zexFunction runs.
    void lockModule(const void* caller);
    void setAtExit(const void* caller, void (*function)());

    // Any thread.
    void defineFunction(const std::string& name, functionT function);
    void recordFeature(const std::string& call);
    void recordEval(const std::string& command);
    std::vector<std::string> featureCalls();
    std::vector<std::string> evalStrings();

    consoleC console;
    moduleTableC modules;
    interpreterC interpreter;
    std::string lastError;
    std::string lastErrorId;  // empty for an error without identifier
    bool trapFlag = false;
    std::atomic<bool> exitRequested{false};
    std::atomic<int> exitStatus{0};
    std::atomic<bool> exitStatusGiven{false};  // exit(n), not a plain exit

private:
    void runAtExit(void (*function)());
    void stopSequence();
    moduleC* callerModule(const void* caller);

    static constexpr int maxCallDepth = 500;
    int callDepth = 0;                    // calls running now, nested in each other
    bool atExitBegun = false;             // the stop sequence has come to the at-exit functions
    std::vector<moduleC*> moduleStack;    // modules whose zexFunction is running, innermost last
    void (*embeddingAtExit)() = nullptr;  // registered by code that is no module

    // The defined function found last, on the host thread, and the count of definitions it was
    // found at: a caller that calls one function at every step (a simulator's call) finds it again
    // without the lock and the table, until anything is defined.
    std::string lastFunctionName;
    std::shared_ptr<const functionT> lastFunction;
    std::uint64_t lastFunctionAt = 0;

    std::mutex tablesLock;  // guards the members below, which other threads reach
    // Held through a shared pointer, so that a call takes its own reference to the function (a
    // redefinition meanwhile leaves it alone) without copying what the function captured.
    std::map<std::string, std::shared_ptr<const functionT>> functions;
    // Counts every definition, changed under the lock; read without it to ask whether the table
    // is still the one the last function was found in.
    std::atomic<std::uint64_t> definitions{0};
    std::vector<std::string> features;
    std::vector<std::string> evals;
};

}  // namespace zelmar

#endif
