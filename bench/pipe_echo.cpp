// The local pipe alone, without the protocol or the call: ping-pong through the platform layer's pipe calls.
#include "bench/pipe_echo.h"

#include <string>
#include <thread>
#include <vector>

#include "platform/named_pipes.h"

namespace vindar::bench {

namespace {

// Times round trips over one named pipe whose two ends both live in this process. The constructor
// opens the server end, then the client end, and starts a thread that answers on the server end
// until a read or write fails. run plays the asking side on the client end, and both sides move
// their bytes through readAll, which loops because one ReadFile may deliver only part of a
// message, and writeAndFlush.
bool readAll(win32::HANDLE h, char* into, std::size_t n) {
    while (n > 0) {
        win32::DWORD got = 0;
        if (!win32::ReadFile(h, into, static_cast<win32::DWORD>(n), &got, nullptr)) return false;
        into += got;
        n -= got;
    }
    return true;
}

bool writeAndFlush(win32::HANDLE h, const char* from, std::size_t n) {
    win32::DWORD put = 0;
    return win32::WriteFile(h, from, static_cast<win32::DWORD>(n), &put, nullptr) && win32::FlushFileBuffers(h);
}

}  // namespace

struct pipeEchoC::stateC {
    win32::HANDLE server = win32::INVALID_HANDLE_VALUE;
    win32::HANDLE client = win32::INVALID_HANDLE_VALUE;
    std::thread answering;
    std::vector<char> request, reply;
};

pipeEchoC::pipeEchoC(const char* pipeName, std::size_t requestBytes, std::size_t replyBytes)
    : state(std::make_unique<stateC>()) {
    state->server = win32::CreateNamedPipeA(pipeName, win32::PIPE_ACCESS_DUPLEX, 0, 1, 8192, 8192, 100, nullptr);
    if (state->server == win32::INVALID_HANDLE_VALUE)
        throw "pipe echo: CreateNamedPipeA failed with " + std::to_string(win32::GetLastError());
    state->client = win32::CreateFileA(pipeName, win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                                       win32::OPEN_EXISTING, 0, nullptr);
    if (state->client == win32::INVALID_HANDLE_VALUE) {
        // The error is fetched before CloseHandle, which could overwrite it. The server end is
        // closed by hand because the destructor does not run when a constructor throws.
        const win32::DWORD error = win32::GetLastError();
        win32::CloseHandle(state->server);
        throw "pipe echo: CreateFileA failed with " + std::to_string(error);
    }
    state->request.assign(requestBytes, 4);
    state->reply.assign(replyBytes, 0);
    // Started last, so no throw above can leave a joinable thread behind. It has buffers of its
    // own; those in state belong to the asking side.
    state->answering = std::thread([h = state->server, requestBytes, replyBytes] {
        std::vector<char> request(requestBytes), reply(replyBytes, 7);
        while (readAll(h, request.data(), request.size()) && writeAndFlush(h, reply.data(), reply.size())) {
        }
    });
}

// Closing the client end breaks the pipe under the answering thread's read.
pipeEchoC::~pipeEchoC() {
    win32::CloseHandle(state->client);
    // The thread still uses the server handle until it ends, so the join must come before that
    // handle is closed.
    state->answering.join();
    win32::CloseHandle(state->server);
}

latencyStatsC pipeEchoC::run(const budgetC& budget) {
    latencyStatsC stats;
    stats.reserve(budget.calls);
    const auto end = std::chrono::steady_clock::now() + budget.time;
    for (std::size_t i = 0; i < budget.warmup + budget.calls; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // The time limit counts from before the warm-up but stops the loop only once a sample
        // exists, so a slow warm-up still yields one measured trip if budget.calls is above 0.
        if (t0 >= end && stats.count() > 0) break;
        if (!writeAndFlush(state->client, state->request.data(), state->request.size()) ||
            !readAll(state->client, state->reply.data(), state->reply.size()))
            throw std::string("pipe echo: the answering side ended early");
        const auto t1 = std::chrono::steady_clock::now();
        if (i >= budget.warmup) stats.add(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return stats;
}

}  // namespace vindar::bench
