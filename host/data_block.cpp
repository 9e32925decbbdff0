// data_block.cpp: the storage behind one or more arrays.
#include "host/data_block.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/array.h"

namespace zelmar {

namespace {

constexpr std::size_t largestPooled = std::size_t(1) << 16;

}  // namespace

dataBlockC::dataBlockC(std::size_t n) : size(n) {
    // Never a null data pointer, even for an empty array: modules may compare or pass it on.
    if (n <= inlineBytes) {
        std::memset(inlined, 0, sizeof inlined);
        bytes = inlined;
        return;
    }
    if (n <= largestPooled) {
        bytes = static_cast<std::byte*>(blockPoolC::take(n));
        pooled = n;
        std::memset(bytes, 0, n);
        return;
    }
    bytes = static_cast<std::byte*>(std::calloc(n, 1));
    if (!bytes) throw std::bad_alloc();
}

dataBlockC::~dataBlockC() {
    for (zxArray* a : slots) {
        if (a) destroyArray(a);
    }
    if (pooled != 0)
        blockPoolC::give(bytes, pooled);
    else if (bytes != inlined)
        std::free(bytes);
}

void dataBlockC::grow(std::size_t n) {
    if (n <= size) return;
    if (bytes == inlined && n <= inlineBytes) {
        size = n;  // the inline block is zero-filled beyond what was used
        return;
    }
    // A grown block leaves the pool: it is one array's, kept for as long as that array lives.
    std::byte* larger;
    if (bytes == inlined || pooled != 0) {
        larger = static_cast<std::byte*>(std::malloc(n));
        if (!larger) throw std::bad_alloc();
        std::memcpy(larger, bytes, size);
        if (pooled != 0) blockPoolC::give(bytes, pooled);
        pooled = 0;
    } else {
        larger = static_cast<std::byte*>(std::realloc(bytes, n));
        if (!larger) throw std::bad_alloc();
    }
    std::memset(larger + size, 0, n - size);
    bytes = larger;
    size = n;
}

}  // namespace zelmar
