// data_block.cpp: the storage behind one or more arrays.
#include "host/data_block.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/array.h"

namespace zelmar {

dataBlockC::dataBlockC(std::size_t n) : size(n) {
    // Never a null data pointer, even for an empty array: modules may compare or pass it on.
    if (n <= inlineBytes) {
        std::memset(inlined, 0, sizeof inlined);
        bytes = inlined;
        return;
    }
    bytes = static_cast<std::byte*>(std::calloc(n, 1));
    if (!bytes) throw std::bad_alloc();
}

dataBlockC::~dataBlockC() {
    for (zxArray* a : slots) {
        if (a) destroyArray(a);
    }
    if (bytes != inlined) std::free(bytes);
}

void dataBlockC::grow(std::size_t n) {
    if (n <= size) return;
    if (bytes == inlined && n <= inlineBytes) {
        size = n;  // the inline block is zero-filled beyond what was used
        return;
    }
    auto* larger = static_cast<std::byte*>(bytes == inlined ? std::malloc(n) : std::realloc(bytes, n));
    if (!larger) throw std::bad_alloc();
    if (bytes == inlined) std::memcpy(larger, inlined, size);
    std::memset(larger + size, 0, n - size);
    bytes = larger;
    size = n;
}

}  // namespace zelmar
