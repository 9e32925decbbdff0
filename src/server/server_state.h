// server_state.h: serverStateC, the server layer's part of the module state.
#ifndef VINDAR_SERVER_SERVER_STATE_H
#define VINDAR_SERVER_SERVER_STATE_H

#include "server/connection_set.h"
#include "server/connection_threads.h"
#include "server/connection_trace.h"
#include "server/error_log.h"

namespace vindar {

// What the servers and their threads write to and that outlives every one server: connection threads
// may end after the server that accepted them was destroyed, and still log their end and remove
// their entry. The module state (gateway/module_state.h) owns it and installs it when it is made,
// before any thread of the module runs; it destroys it only after every server and, at exit, after
// the connection threads were waited for. Each member guards itself.
struct serverStateC {
    errorLogC errorLog;             // the text that ended the last socket connection, for "STATUS"
    connectionTraceC trace;         // every connection's start and end, when VINDAR_TRACE asks for it
    connectionSetC socketConnections;  // sockets of the socket server's live connections
    connectionSetC pipeConnections;    // the one pipe instance whose client is being served
    connectionThreadsC threads;     // socket connection threads that may still be running
};

void installServerState(serverStateC* state);
// The installed state; any thread, once installed.
serverStateC& serverState();

}  // namespace vindar

#endif
