// module_state.h: moduleStateC, everything of the module that lives from load to unload, in one place.
#ifndef VINDAR_GATEWAY_MODULE_STATE_H
#define VINDAR_GATEWAY_MODULE_STATE_H

#include <memory>

#include "hostthread/z_thread_mgr.h"
#include "porttypes/array_disposal_list.h"
#include "protocol/host_call_job.h"
#include "server/server.h"
#include "server/server_state.h"

namespace vindar {

// The module's state, made when the module is loaded and destroyed when it goes, in the order its
// members are declared in and the reverse of it. Each lower layer reaches its own part through what
// the constructor installs (installArrayDisposalList, installProtocolState, installServerState), so no
// layer includes the gateway and no part's life rests on the order of static objects across files.
//
// Why this order, from last to go to first:
// - the array disposal list: every port and function record hands its arrays to it as it goes, the
//   current server's and its connections' included, so it must outlive them all. It is drained on
//   Zelmar's thread by the at-exit function; its destructor only frees its storage, since unloading
//   need not happen on Zelmar's thread.
// - the protocol's part (the calling connection), read and written by call jobs.
// - the server layer's part (logs, trace, connection sets, connection threads): a server's threads
//   write to it, connection threads even after their server was destroyed, so it goes after every
//   server; at exit the at-exit function waits for the connection threads first.
// - the host thread manager, which servers start and shut down.
// - the current server, first to go: its threads use everything above.
//
// When the process ends with a connection thread that outlived the at-exit function's wait, or a
// server that would not stop, the state is let go instead (letGo): the thread may still use it, and
// the process is ending anyway.
//
// Threads: made and destroyed where the module is loaded and unloaded; the gateway's own fields
// (below the parts) are touched by Zelmar's thread only, so they carry no lock; the parts guard
// themselves.
class moduleStateC {
public:
    moduleStateC();
    ~moduleStateC();
    moduleStateC(const moduleStateC&) = delete;
    moduleStateC& operator=(const moduleStateC&) = delete;

    arrayDisposalListC arrayDisposal;
    protocolStateC protocol;
    serverStateC server;
    std::unique_ptr<zThreadMgrC> threadManager;  // made by the one-time setup, kept for good
    std::unique_ptr<serverC> currentServer;      // the one server of this Zelmar process, or none
    bool firstUse = true;  // true until the first start request that gets past its options
    // True between a successful startWinsock and the next stopWinsock. Nothing stops WinSock when the
    // state goes: the at-exit function does, once the connection threads that close sockets are gone.
    bool winsockStarted = false;
};

// The module's one state, made when the module is loaded.
moduleStateC& moduleState();

// Keeps the module state from being destroyed at unload or exit (see moduleStateC). Zelmar's thread.
void letModuleStateGo();

}  // namespace vindar

#endif
