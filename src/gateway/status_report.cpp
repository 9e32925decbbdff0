// status_report.cpp: the status line and status structure of the current server.
#include "gateway/status_report.h"

#include <string>

#include "gateway/gateway.h"
#include "gateway/module_state.h"
#include "porttypes/host_strings.h"
#include "server/server.h"

namespace vindar {

namespace {

// Describes the current server, either as a printed line or as a structure handed back to the
// caller. Both functions look the server up in moduleState, deal with its absence first, and then
// branch on its kind: the structure identifies a shared memory server by its pipe path and a
// socket server by its port. The ending is empty for a count of 1 only, so 0 prints as "0
// connections".
const char* pluralEnding(int n) { return n == 1 ? "" : "s"; }

}  // namespace

void printStatus() {
    serverC* server = moduleState().currentServer.get();
    if (server == nullptr) {
        zexPrintf("Vindar is NOT running\n");
        return;
    }
    // This branch returns before listeningPort is asked, which only the socket line needs.
    if (server->kind == serverC::sharedMemoryKind) {
        const int n = server->connectionCount();
        zexPrintf("Vindar shared memory server is running with %d connection%s\n", n, pluralEnding(n));
        return;
    }
    const int port = server->listeningPort();
    const int n = server->connectionCount();
    zexPrintf("Vindar socket server is running on port %d with %d connection%s\n", port, n, pluralEnding(n));
}

zxArray* statusStruct() {
    serverC* server = moduleState().currentServer.get();
    if (server == nullptr) return zxCreateNumericMatrix(0, 0, zxDOUBLE_CLASS, zxREAL);

    // Ask the server before the structure exists, so that nothing is left behind half built.
    const int n = server->connectionCount();
    const bool sharedMemory = server->kind == serverC::sharedMemoryKind;
    // The port becomes decimal text, 5000 giving "5000", so ipc_id is text for both kinds.
    const std::string ipcId = sharedMemory ? server->pipePath() : std::to_string(server->listeningPort());

    const char* fields[] = {"comm", "connections", "ipc_id"};
    zxArray* status = zxCreateStructMatrix(1, 1, 3, fields);
    zxSetField(status, 0, "comm", toHostString(sharedMemory ? "shared memory" : "sockets"));
    zxSetField(status, 0, "connections", zxCreateDoubleScalar(n));
    zxSetField(status, 0, "ipc_id", toHostString(ipcId));
    return status;
}

}  // namespace vindar
