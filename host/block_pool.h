// block_pool.h: recycled memory for the host's small, short-lived pieces: array headers, data blocks,
// the slot lists of cells and structures, and their numbers and characters up to a size.
#ifndef ZELMAR_HOST_BLOCK_POOL_H
#define ZELMAR_HOST_BLOCK_POOL_H

#include <cstddef>
#include <new>

namespace zelmar {

// A call that builds and drops a structure of hundreds of fields makes and frees the same pieces
// again at every call; the general allocator makes each one hunt for a chunk (and merge free ones)
// where a piece of the same size freed a moment ago would do. Each thread keeps a bounded list of
// freed pieces per power-of-two size (64 bytes to 64 KiB) and hands them out again; larger pieces,
// and every piece under AddressSanitizer (whose delayed reuse is what finds a use after free), go to
// the general allocator. A piece may be freed on another thread than the one that took it.
class blockPoolC {
public:
    // Never null: raises std::bad_alloc when the system gives no memory. The bytes are not cleared.
    static void* take(std::size_t bytes);
    // bytes must be what take was given for p; a null p does nothing.
    static void give(void* p, std::size_t bytes) noexcept;
};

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
