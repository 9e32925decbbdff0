// block_pool.h: recycled memory for the host's small, short-lived pieces: array headers, data blocks,
// the slot lists of cells and structures, and their numbers and characters up to a size.
#ifndef ZELMAR_HOST_BLOCK_POOL_H
#define ZELMAR_HOST_BLOCK_POOL_H

#include <bit>
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZELMAR_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELMAR_POOL_OFF 1
#endif
#endif

namespace zelmar {

// A call that builds and drops a structure of hundreds of fields makes and frees the same pieces
// again at every call; the general allocator makes each one hunt for a chunk (and merge free ones)
// where a piece of the same size freed a moment ago would do. Each thread keeps a bounded list of
// freed pieces per power-of-two size (64 bytes to 64 KiB) and hands them out again; larger pieces,
// and every piece under AddressSanitizer (whose delayed reuse is what finds a use after free), go to
// the general allocator. A piece may be freed on another thread than the one that took it.
//
// Taking and giving a piece are inline: a call makes and drops a dozen of them, most of a size the
// compiler knows (an array header, a data block), so that the size class folds away and what is left
// is a push or a pop on the thread's own list. Everything else (the first piece a thread keeps, an
// empty list, a full one, a thread that is ending) is out of line.
class blockPoolC {
public:
    // Never null: raises std::bad_alloc when the system gives no memory. The bytes are not cleared.
    static void* take(std::size_t bytes);
    // bytes must be what take was given for p; a null p does nothing.
    static void give(void* p, std::size_t bytes) noexcept;

    struct freePieceC {
        freePieceC* next;
    };
    static constexpr std::size_t smallestShift = 6;  // 64 bytes
    static constexpr std::size_t largestShift = 16;  // 64 KiB
    static constexpr std::size_t classes = largestShift - smallestShift + 1;

    // The class of a size: the smallest power of two from 64 up that holds it; classes for none.
    static constexpr std::size_t classOf(std::size_t bytes) {
        if (bytes > (std::size_t(1) << largestShift)) return classes;
        if (bytes <= (std::size_t(1) << smallestShift)) return 0;
        return static_cast<std::size_t>(std::bit_width(bytes - 1)) - smallestShift;
    }
    // Per class and thread: enough for the pieces of a call of a few hundred ports, and a bound on
    // what a thread keeps once the burst is over (1024 pieces, 1 MiB).
    static constexpr std::size_t keptLimit(std::size_t c) {
        const std::size_t byBytes = (std::size_t(1) << 20) >> (c + smallestShift);
        return byBytes < 1024 ? byBytes : 1024;
    }

    // Plain data, constant-initialized, so that it needs no guard and stays usable while the
    // thread's other objects are torn down: a piece given back then (an array that dies in a
    // thread-local destructor) goes straight to the allocator. armed: the thread's lists are handed
    // back to the allocator when it ends; only then are pieces kept.
    struct threadListsC {
        freePieceC* head[classes];
        std::size_t kept[classes];
        bool armed;
        bool closed;
    };

private:
    static void* takeFromSystem(std::size_t bytes);
    static void keepOrFree(void* p, std::size_t c) noexcept;
};

// Initial-exec: the host library is loaded with its program, and the general model would cost a
// call per access.
extern constinit thread_local blockPoolC::threadListsC poolLists __attribute__((tls_model("initial-exec")));

inline void* blockPoolC::take(std::size_t bytes) {
#ifndef ZELMAR_POOL_OFF
    const std::size_t c = classOf(bytes);
    if (c < classes) {
        if (freePieceC* piece = poolLists.head[c]) {
            poolLists.head[c] = piece->next;
            --poolLists.kept[c];
            return piece;
        }
        bytes = std::size_t(1) << (c + smallestShift);
    }
#endif
    return takeFromSystem(bytes);
}

inline void blockPoolC::give(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
#ifndef ZELMAR_POOL_OFF
    const std::size_t c = classOf(bytes);
    if (c < classes && poolLists.armed && poolLists.kept[c] < keptLimit(c)) {
        auto* piece = static_cast<freePieceC*>(p);
        piece->next = poolLists.head[c];
        poolLists.head[c] = piece;
        ++poolLists.kept[c];
        return;
    }
    keepOrFree(p, c);
#else
    keepOrFree(p, bytes);
#endif
}

// The pool as a standard allocator, for the slot lists and the shared data blocks.
template <typename T>
struct poolAllocatorC {
    using value_type = T;
    poolAllocatorC() = default;
    template <typename U>
    poolAllocatorC(const poolAllocatorC<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(blockPoolC::take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { blockPoolC::give(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const poolAllocatorC<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const poolAllocatorC<U>&) const noexcept { return false; }
};

}  // namespace zelmar

#endif
