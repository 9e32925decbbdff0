// block_pool.cpp: recycled memory for the host's small, short-lived pieces: what the inline paths
// leave, the first piece a thread keeps and the end of the thread.
#include "host/block_pool.h"

#include <cstdlib>

namespace zelmar {

constinit thread_local blockPoolC::threadListsC poolLists __attribute__((tls_model("initial-exec"))) = {};

namespace {

// Returns the thread's pieces to the allocator when the thread ends, and keeps it from taking more.
struct reaperC {
    ~reaperC() {
        poolLists.closed = true;
        poolLists.armed = false;
        for (auto*& list : poolLists.head) {
            while (list != nullptr) {
                auto* next = list->next;
                std::free(list);
                list = next;
            }
        }
    }
};

}  // namespace

void* blockPoolC::takeFromSystem(std::size_t bytes) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// c is the size class, or (with the pool off) the size itself.
void blockPoolC::keepOrFree(void* p, [[maybe_unused]] std::size_t c) noexcept {
#ifndef ZELMAR_POOL_OFF
    if (c < classes && !poolLists.armed && !poolLists.closed) {
        // The thread's first piece to keep: from now on its lists go back when it ends.
        thread_local reaperC reaper;
        (void)reaper;
        poolLists.armed = true;
        give(p, std::size_t(1) << (c + smallestShift));
        return;
    }
#endif
    std::free(p);
}

}  // namespace zelmar
