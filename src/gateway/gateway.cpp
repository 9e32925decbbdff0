// gateway.cpp: the vindar command: its commands and the one-server rule.
#include "gateway/gateway.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "porttypes/host_strings.h"
#include "gateway/socket_address.h"
#include "gateway/status_report.h"
#include "gateway/winsock.h"
#include "gateway/module_state.h"
#include "protocol/label_row_budget.h"
#include "server/pipe_server.h"
#include "server/server.h"
#include "server/socket_server.h"

namespace vindar {

const char* const pipeIdentifier = "E505F434-F023-42a6-B06D-DEFD08434C67";

namespace {

const char* const errorIdentifier = "DuvUzarad";

// How long the at-exit function waits for connection threads that are still ending.
constexpr win32::DWORD atExitThreadWait = 5000;

std::unique_ptr<serverC> makeSocketServer(uint32_t address, uint16_t port, bool timeAsInt64) {
    return std::make_unique<socketServerC>(address, port, timeAsInt64);
}

std::unique_ptr<serverC> makePipeServer(const std::string& identifier, bool timeAsInt64) {
    return std::make_unique<pipeServerC>(identifier, timeAsInt64);
}

void warnPortRange(uint16_t port) {
    const std::string warning = portRangeWarning(port);
    if (!warning.empty()) zexWarnMsgTxt(warning.c_str());
}

// Runs once in the module's life, at the first start request whose options are sound: from then on
// the module serves threads that Zelmar knows nothing of, so it must never be unloaded under them.
void oneTimeSetup() {
    zexEvalString("feature('ThreadServiceRequest', 2)");
    zexLock();
    moduleState().threadManager = std::make_unique<zThreadMgrC>(zThreadMgrC::settingsC{});
    moduleState().firstUse = false;
}

void stopCommand() {
    if (moduleState().currentServer) {
        stopServer();
        zexPrintf("Vindar server was shutdown\n");
    } else {
        zexWarnMsgTxt("Vindar server was not running.\n");
    }
}

void statusCommand(int outputCount, zxArray* outputs[]) {
    printStatus();
    if (outputCount >= 1) outputs[0] = statusStruct();
    const std::string logged = moduleState().server.errorLog.take();
    if (!logged.empty()) zexPrintf("Server Error (Logged) = %s\n", logged.c_str());
}

// Only one server may exist per Zelmar process: a new start request ends the old one first. If it
// refuses to stop, the old server stays current and the request ends with its text.
void replaceExistingServer() {
    std::unique_ptr<serverC>& currentServer = moduleState().currentServer;
    if (!currentServer) return;
    zexWarnMsgTxt(
        "Existing Vindar server shutting down (only one server is allowed per instance of Zelmar)");
    currentServer->shutdown();
    currentServer.reset();
}

// Everything of one vindar command that may fail with a module exception. serverMade turns true once
// a server creation was attempted, so that the caller knows the at-exit function is due.
void dispatch(int outputCount, zxArray* outputs[], int inputCount, const zxArray* inputs[],
              bool& serverMade) {
    if (inputCount > 0 && zxIsChar(inputs[0])) {
        const std::string cmd = toStdString(inputs[0], true);
        if (cmd == "CALLER") {
            if (inputCount > 1) throw "Too many arguments for '" + cmd + "' command.";
            outputs[0] = zxCreateDoubleScalar(static_cast<double>(moduleState().protocol.callingConnection));
            return;
        }
        if (cmd == "STOP" || cmd == "KILL" || cmd == "STATUS") {
            if (inputCount > 1) throw "Too many arguments for '" + cmd + "' command.";
            if (cmd == "STATUS") {
                statusCommand(outputCount, outputs);
            } else {
                stopCommand();
            }
            return;
        }
        if (inputCount == 1) throw "Unrecognized command: '" + cmd + "'";
    }

    replaceExistingServer();
    const startOptionsC options = startOptionsC::parse(inputCount, inputs);
    moduleStateC& state = moduleState();
    if (state.firstUse) oneTimeSetup();
    serverMade = true;
    // The host's threads wait as this start says, until the next start says otherwise.
    setWaitMode(options.wait);
    state.currentServer = createServer(options);
    try {
        state.currentServer->start();
    } catch (...) {
        // A server that did not start serves nobody: no status may say that it runs.
        state.currentServer.reset();
        throw;
    }
    printStatus();
    if (outputCount >= 1) outputs[0] = statusStruct();
}

}  // namespace

namespace {

std::unique_ptr<serverC> createServerOfKind(const startOptionsC& options) {
    if (options.portNumberGiven) {
        startWinsock();
        warnPortRange(options.portNumber);
        return makeSocketServer(0, options.portNumber, options.timeAsInt64);
    }
    if (!options.portDescription.empty()) {
        startWinsock();
        socketAddress where;
        parseSocketAddress(options.portDescription, 0, where);
        warnPortRange(where.port);
        return makeSocketServer(where.address, where.port, options.timeAsInt64);
    }
    return makePipeServer(pipeIdentifier, options.timeAsInt64);
}

}  // namespace

std::unique_ptr<serverC> createServer(const startOptionsC& options) {
    std::unique_ptr<serverC> server = createServerOfKind(options);
    if (options.functions) server->policy = std::make_shared<const callPolicyC>(*options.functions);
    if (options.clients) static_cast<socketServerC&>(*server).allowedClients = *options.clients;
    if (options.secret) static_cast<socketServerC&>(*server).secret = std::make_shared<const std::string>(*options.secret);
    // The budget is the host's, not the server's: each start says it anew, and the default when
    // it says nothing, so no limit of an earlier start lingers.
    labelRowBudgetC::instance().setLimit(options.labelMemoryBytes.value_or(labelRowBudgetC::defaultLimit));
    return server;
}

void stopServer() {
    std::unique_ptr<serverC>& currentServer = moduleState().currentServer;
    if (currentServer) {
        currentServer->shutdown();
        currentServer.reset();
    }
    stopWinsock();
}

void stopServerAtExit() {
    moduleStateC& state = moduleState();
    std::unique_ptr<serverC>& currentServer = state.currentServer;
    bool stopped = false;
    try {
        try {
            // As stopServer, but a shared-memory server with a simulator still connected lets the
            // simulator go instead of refusing: the process is ending either way.
            if (currentServer) {
                currentServer->shutdownAtExit();
                currentServer.reset();
            }
            stopped = true;
        } catch (const std::string& text) {
            // The server could not be stopped. Its threads may still be using it, so it is let go
            // instead of destroyed under them.
            zexWarnMsgTxt(text.c_str());
            (void)currentServer.release();
        }
    } catch (...) {
        // Whatever stopping raised, the server may still be in use by its threads: let it go.
        (void)currentServer.release();
    }
    // The process is ending, and the module state and static objects go after this function.
    // Connection threads, which no server waits for, must be gone by then: their sockets are closed,
    // so they end at once, and a bound keeps a thread that does not from holding up the exit for
    // good. WinSock stays up until they are gone, since they still close their sockets, and for good
    // when a server could not be stopped.
    const bool threadsEnded = state.server.threads.waitAll(atExitThreadWait);
    if (stopped) stopWinsock();
    // Arrays of ended connections wait for the next call job, and there will be none: destroy them
    // here, on Zelmar's thread, once no connection is left to hand over more. Otherwise a thread or a
    // server may still use the state, which is then let go rather than destroyed under them.
    if (stopped && threadsEnded) {
        state.arrayDisposal.drain();
    } else {
        letModuleStateGo();
    }
}

void runVindarCommand(int outputCount, zxArray* outputs[], int inputCount, const zxArray* inputs[]) {
    std::string failure;
    bool failed = false;
    bool serverMade = false;
    try {
        dispatch(outputCount, outputs, inputCount, inputs, serverMade);
    } catch (std::string& text) {
        failure.swap(text);
        failed = true;
    } catch (const std::bad_alloc&) {
        failure = "Vindar ran out of memory";
        failed = true;
    } catch (const std::exception& e) {
        failure = std::string("Vindar internal failure: ") + e.what();
        failed = true;
    } catch (...) {
        // Nothing may unwind into Zelmar: whatever this is, it becomes a Zelmar error.
        failure = "Vindar internal failure";
        failed = true;
    }
    // Registered after every attempted start, failed ones too: a server whose start failed stays
    // current, and WinSock may be up; both are released at exit only through this function.
    if (serverMade) zexAtExit(stopServerAtExit);
    // Raised outside the guard: the host unwinds with its own exception, which module code never
    // catches. The text goes through "%s" so that a '%' in it is shown as it is.
    if (failed) zexErrMsgIdAndTxt(errorIdentifier, "%s", failure.c_str());
}

}  // namespace vindar
