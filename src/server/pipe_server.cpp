// pipe_server.cpp: pipeServerC, the "shared memory" server that serves one simulator at a time over a named pipe.
#include "server/pipe_server.h"

#include <string>

#include "hostthread/z_thread_mgr.h"
#include "platform/named_pipes.h"
#include "server/connection_loop.h"
#include "server/server_state.h"
#include "transport/pipe_channel.h"
#include "transport/socket_wrappers.h"
#include "transport/thread_wrappers.h"

namespace vindar {

const char* const pipeServerC::refusalText =
    "Vindar server shutdown FAILED.\n"
    "Make sure all connections from ModelSim are closed.\n"
    "You can close a connection using one of the following ModelSim commands:\n"
    "    nozelmartb    # closes connection without stopping ModelSim simulation\n"
    "    quit -sim     # stops ModelSim simulation\n"
    "    quit          # exits ModelSim\n"
    "See release notes for more information.";

namespace {

constexpr win32::DWORD outBufferSize = 8192;
constexpr win32::DWORD inBufferSize = 8192;
constexpr win32::DWORD defaultTimeOut = 100;

// How shutdown paces its wake-ups, when it stops the host thread manager itself, and when it gives up.
constexpr win32::DWORD wakeRound = 50;
constexpr win32::clock_t managerTakeOver = 500;
constexpr win32::clock_t stopWait = 10000;

}  // namespace

pipeServerC::pipeServerC(const std::string& identifier, bool timeAsInt64)
    : serverC(timeAsInt64, sharedMemoryKind), pipeName("\\\\.\\pipe\\" + identifier),
      pipeHandle(win32::INVALID_HANDLE_VALUE) {}

pipeServerC::~pipeServerC() {
    // The gateway always shuts a server down first; one destroyed without that must still not leave
    // its serving thread running on a dead object.
    if (listenerThread != nullptr && !threadEnded) {
        try {
            stopServingThread(true);
        } catch (...) {
            // A destructor must not throw, and there is no one left to tell.
        }
    }
    if (listenerThread != nullptr) closeThreadHandle(listenerThread);
}

win32::HANDLE pipeServerC::createInstance() {
    return win32::CreateNamedPipeA(pipeName.c_str(), win32::PIPE_ACCESS_DUPLEX,
                                   win32::PIPE_TYPE_BYTE | win32::PIPE_READMODE_BYTE | win32::PIPE_WAIT, 1,
                                   outBufferSize, inBufferSize, defaultTimeOut, nullptr);
}

void pipeServerC::start() {
    // The first instance is made here, on the caller's thread, so that a pipe that cannot exist (a
    // name too long for this system, a directory not safe to use) fails the start with its reason
    // instead of leaving a server that says it runs and serves nothing. A name that another
    // process's server holds is no such failure: the serving thread waits for it.
    const win32::HANDLE first = createInstance();
    if (first == win32::INVALID_HANDLE_VALUE && win32::GetLastError() != win32::ERROR_PIPE_BUSY)
        throw "Could not create pipe " + pipeName + ": " + pipeFailureText(pipeName);
    pipeHandle = first;
    if (startThread(pipeServingThread, this, &listenerThread, nullptr)) {
        const win32::DWORD error = win32::GetLastError();
        if (first != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(first);
        pipeHandle = win32::INVALID_HANDLE_VALUE;
        win32::SetLastError(error);
        throwLastSystemError();
    }
}

int pipeServerC::connectionCount() { return serverState().pipeConnections.count(); }

std::string pipeServerC::pipePath() { return pipeName; }

win32::DWORD WINAPI pipeServerC::pipeServingThread(win32::LPVOID server) {
    try {
        static_cast<pipeServerC*>(server)->serve();
    } catch (...) {
        // serve lets nothing out; should anything get here, it must still not end the process.
    }
    return 0;
}

void pipeServerC::serve() {
    // As on the socket server: a manager that cannot start is shown by "STATUS", and the simulator is
    // served all the same (its calls fail with the manager's text).
    try {
        zThreadMgrC::start();
        managerRunning = true;
    } catch (const std::string& text) {
        try {
            serverState().errorLog.set(text);
        } catch (...) {
            // No memory for the log: the manager's failure shows in each call instead.
        }
    } catch (...) {
        // Not a text: nothing to log; the calls fail with the manager's own text.
    }

    win32::HANDLE h = pipeHandle.load();  // made by start, unless another process held the name
    for (;;) {
        // Checked before every wait for a client as well: a shutdown that came between two clients
        // must not find the thread going on to wait for one.
        if (stopping) break;
        if (h == win32::INVALID_HANDLE_VALUE) {
            h = createInstance();
            pipeHandle = h;
            if (h == win32::INVALID_HANDLE_VALUE) {
                const win32::DWORD error = win32::GetLastError();
                if (stopping || error != win32::ERROR_PIPE_BUSY) break;
                // Another process's server holds the name. Trying again at once would hold a
                // processor for as long as that server runs; the takeover, once the name is free, is
                // just as sure.
                sleepMs(busyRetryPause);
                continue;
            }
        }
        if (!win32::ConnectNamedPipe(h, nullptr)) {
            const win32::DWORD error = win32::GetLastError();
            if (stopping) break;
            if (error == win32::ERROR_PIPE_BUSY) {
                win32::CloseHandle(h);
                h = win32::INVALID_HANDLE_VALUE;
                pipeHandle = h;
                sleepMs(busyRetryPause);
                continue;
            }
            if (error != win32::ERROR_PIPE_CONNECTED) break;
        }
        servePipeClient(h, timeAsInt64, pipeName, policy);
        if (stopping) break;
        // The same instance waits for the next simulator. Closing it and making a new one would give
        // up the name for a moment, and a simulator that came just then would find no pipe at all
        // (or one that closes under it) where it must hear that the pipe is busy.
        win32::DisconnectNamedPipe(h);
    }
    stopping = false;
    if (managerRunning.exchange(false)) {
        try {
            zThreadMgrC::shutdown();
        } catch (...) {
            // The manager was started by this thread; its shutdown can only fail if it was not, and the
            // thread is ending either way.
        }
    }
    const win32::HANDLE last = pipeHandle.exchange(win32::INVALID_HANDLE_VALUE);
    if (last != win32::INVALID_HANDLE_VALUE) {
        win32::DisconnectNamedPipe(last);
        win32::CloseHandle(last);
    }
}

void pipeServerC::wakeServingThread() {
    win32::HANDLE own = win32::CreateFileA(pipeName.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                                           win32::OPEN_EXISTING, 0, nullptr);
    if (own != win32::INVALID_HANDLE_VALUE) {
        win32::CloseHandle(own);
    } else {
        // Handles are never reused, so a handle the thread has closed meanwhile makes this a no-op.
        win32::DisconnectNamedPipe(pipeHandle.load());
    }
}

void pipeServerC::stopServingThread(bool disconnectClient) {
    stopping = true;
    if (listenerThread == nullptr || threadEnded) {
        stopping = false;
        return;
    }
    const win32::clock_t begun = win32::clock();
    for (;;) {
        if (disconnectClient) win32::DisconnectNamedPipe(pipeHandle.load());
        wakeServingThread();
        if (win32::WaitForSingleObject(listenerThread, wakeRound) == win32::WAIT_OBJECT_0) break;
        const win32::clock_t spent = win32::clock() - begun;
        // Still running after many wake-ups: it waits inside the manager for a call that Zelmar's
        // thread, busy here, cannot run (a simulator got in after the count was read). Stopping the
        // manager releases that call, the connection ends and so does the thread.
        if (spent >= managerTakeOver && managerRunning.exchange(false)) {
            try {
                zThreadMgrC::shutdown();
            } catch (...) {
                // Already shut down by the serving thread on its way out: nothing left to release.
            }
        }
        if (spent >= stopWait) {
            // A refused shutdown leaves the server serving. At exit or destruction the server is
            // gone either way: stopping stays set, so the thread ends at its first chance.
            if (!disconnectClient) stopping = false;
            throw std::string(refusalText);
        }
    }
    threadEnded = true;
    stopping = false;
    const win32::HANDLE last = pipeHandle.exchange(win32::INVALID_HANDLE_VALUE);
    if (last != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(last);
}

void pipeServerC::shutdown() {
    if (connectionCount() > 0) throw std::string(refusalText);
    stopServingThread(false);
}

void pipeServerC::shutdownAtExit() { stopServingThread(true); }

}  // namespace vindar
