// zt_api.cpp: the thread-callback service with C linkage; callable from any thread.
#include <mutex>
#include <set>

#include "host/work_queue.h"
#include "zelmar.h"

struct ztClient_tag {
    int unused = 0;
};

namespace {

// Clients live for the process: a handle kept by a thread that outlives its host stays a valid
// handle, and a request through it is simply refused while no host runs.
std::mutex clientsLock;
std::set<ztClient>& clients() {
    static auto* all = new std::set<ztClient>;
    return *all;
}

}  // namespace

extern "C" {

ZX_EXPORT ztClient ztCallbackRegisterClient(void) {
    std::lock_guard<std::mutex> guard(clientsLock);
    ztClient client = new ztClient_tag;
    clients().insert(client);
    return client;
}

ZX_EXPORT int ztCallbackAdd(ztClient client, ztCallback callback, void* data) {
    if (!callback) return 1;
    {
        std::lock_guard<std::mutex> guard(clientsLock);
        if (!clients().count(client)) return 1;
    }
    return zelmar::workQueueC::instance().addCallback(callback, data) ? 0 : 1;
}

}  // extern "C"
