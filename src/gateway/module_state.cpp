// module_state.cpp: moduleStateC, everything of the module that lives from load to unload, in one place.
#include "gateway/module_state.h"

namespace vindar {

moduleStateC::moduleStateC() {
    installArrayDisposalList(&arrayDisposal);
    installProtocolState(&protocol);
    installServerState(&server);
}

moduleStateC::~moduleStateC() {
    // The members go in the reverse of their order, the current server first. The parts stay
    // installed: the at-exit function has waited for every connection thread by now (or the state
    // was let go and this does not run), and taking them back would only be one more write for a
    // thread that ended without anyone joining it to be seen racing with.
    currentServer.reset();
    threadManager.reset();
}

namespace {

// The one static object of the module's state: it owns the state, made on the heap so that it can
// be let go. Made when the module is loaded, before Zelmar can call it.
struct stateOwnerC {
    stateOwnerC() : state(new moduleStateC) {}
    ~stateOwnerC() {
        // A program that links the server without loading the module (a test, the fuzzer) has no
        // at-exit function to wait for the connection threads, and a thread that is still closing
        // its connection as the program ends would use the state freed. Waited for here as well,
        // within a bound; one that outlives it keeps the state, which the ending process takes.
        if (destroy && state->server.threads.waitAll(threadWait)) delete state;
    }
    stateOwnerC(const stateOwnerC&) = delete;
    stateOwnerC& operator=(const stateOwnerC&) = delete;

    // Connection threads end at once when their sockets are closed; the bound only keeps one that
    // does not from holding up the end of the process for good.
    static constexpr win32::DWORD threadWait = 5000;

    moduleStateC* const state;
    bool destroy = true;
};

stateOwnerC owner;

}  // namespace

moduleStateC& moduleState() { return *owner.state; }

void letModuleStateGo() { owner.destroy = false; }

}  // namespace vindar
