// server_state.cpp: serverStateC, the server layer's part of the module state.
#include "server/server_state.h"

namespace vindar {

namespace {

// Set by the module state's constructor before any thread of the module starts; read-only afterwards.
serverStateC* installedState = nullptr;

}  // namespace

void installServerState(serverStateC* state) { installedState = state; }

serverStateC& serverState() { return *installedState; }

}  // namespace vindar
