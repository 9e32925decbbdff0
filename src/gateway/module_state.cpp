// module_state.cpp: moduleStateC, everything of the module that lives from load to unload, in one place.
#include "gateway/module_state.h"

namespace vindar {

moduleStateC::moduleStateC() {
    installArrayDisposalList(&arrayDisposal);
    installProtocolState(&protocol);
    installServerState(&server);
}

moduleStateC::~moduleStateC() {
    // The members go in the reverse of their order, the current server first; the parts are taken
    // back once nothing of the module that could use them is left.
    currentServer.reset();
    threadManager.reset();
    installServerState(nullptr);
    installProtocolState(nullptr);
    installArrayDisposalList(nullptr);
}

namespace {

// The one static object of the module's state: it owns the state, made on the heap so that it can
// be let go. Made when the module is loaded, before Zelmar can call it.
struct stateOwnerC {
    stateOwnerC() : state(new moduleStateC) {}
    ~stateOwnerC() {
        if (destroy) delete state;
    }
    stateOwnerC(const stateOwnerC&) = delete;
    stateOwnerC& operator=(const stateOwnerC&) = delete;

    moduleStateC* const state;
    bool destroy = true;
};

stateOwnerC owner;

}  // namespace

moduleStateC& moduleState() { return *owner.state; }

void letModuleStateGo() { owner.destroy = false; }

}  // namespace vindar
