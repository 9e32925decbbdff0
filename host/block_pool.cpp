// block_pool.cpp: recycled memory for the host's small, short-lived pieces.
#include "host/block_pool.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ZELMAR_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELMAR_POOL_OFF 1
#endif
#endif

namespace zelmar {

namespace {

constexpr std::size_t smallestShift = 6;   // 64 bytes
constexpr std::size_t largestShift = 16;   // 64 KiB
constexpr std::size_t classes = largestShift - smallestShift + 1;
// Per class and thread: enough for the pieces of a call of a few hundred ports, and a bound on
// what a thread keeps once the burst is over.
[[maybe_unused]] constexpr std::size_t keptPerClass = 1024;
[[maybe_unused]] constexpr std::size_t keptBytesPerClass = std::size_t(1) << 20;

struct freePieceC {
    freePieceC* next;
};

// The class of a size: the smallest power of two from 64 up that holds it; classes for none. Counted
// from the highest bit, not stepped up to: every take and give asks it.
[[maybe_unused]] std::size_t classOf(std::size_t bytes) {
    if (bytes > (std::size_t(1) << largestShift)) return classes;
    if (bytes <= (std::size_t(1) << smallestShift)) return 0;
    return static_cast<std::size_t>(std::bit_width(bytes - 1)) - smallestShift;
}

// Plain data, so that it stays usable while the thread's other objects are torn down: a piece given
// back then (an array that dies in a thread-local destructor) goes straight to the allocator.
struct threadListsC {
    freePieceC* head[classes];
    std::size_t kept[classes];
    bool closed;
};

// Initial-exec: the host library is loaded with the program, and the general model would cost a
// call per access.
__attribute__((tls_model("initial-exec"))) thread_local threadListsC mine = {};

// Returns the thread's pieces to the allocator when the thread ends.
struct reaperC {
    ~reaperC() {
        mine.closed = true;
        for (freePieceC*& list : mine.head) {
            while (list != nullptr) {
                freePieceC* next = list->next;
                std::free(list);
                list = next;
            }
        }
    }
};

[[maybe_unused]] threadListsC* lists() {
    __attribute__((tls_model("initial-exec"))) thread_local reaperC reaper;
    (void)reaper;
    return mine.closed ? nullptr : &mine;
}

}  // namespace

void* blockPoolC::take(std::size_t bytes) {
#ifndef ZELMAR_POOL_OFF
    const std::size_t c = classOf(bytes);
    if (c < classes) {
        threadListsC* own = lists();
        if (freePieceC* piece = own != nullptr ? own->head[c] : nullptr) {
            own->head[c] = piece->next;
            --own->kept[c];
            return piece;
        }
        bytes = std::size_t(1) << (c + smallestShift);
    }
#endif
    void* p = std::malloc(bytes ? bytes : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void blockPoolC::give(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
#ifndef ZELMAR_POOL_OFF
    const std::size_t c = classOf(bytes);
    if (c < classes) {
        threadListsC* own = lists();
        const std::size_t limit = std::min(keptPerClass, keptBytesPerClass >> (c + smallestShift));
        if (own != nullptr && own->kept[c] < limit) {
            auto* piece = static_cast<freePieceC*>(p);
            piece->next = own->head[c];
            own->head[c] = piece;
            ++own->kept[c];
            return;
        }
    }
#else
    (void)bytes;
#endif
    std::free(p);
}

}  // namespace zelmar
