// data_block.cpp: the storage behind one or more arrays.
#include "host/data_block.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/array.h"

namespace zelmar {

dataBlockC::dataBlockC(std::size_t n) : size(n) {
    // Never a null data pointer, even for an empty array: modules may compare or pass it on.
    bytes = static_cast<std::byte*>(std::calloc(n ? n : 1, 1));
    if (!bytes) throw std::bad_alloc();
}

dataBlockC::~dataBlockC() {
    for (zxArray* a : slots) {
        if (a) destroyArray(a);
    }
    std::free(bytes);
}

void dataBlockC::grow(std::size_t n) {
    if (n <= size) return;
    auto* larger = static_cast<std::byte*>(std::realloc(bytes, n));
    if (!larger) throw std::bad_alloc();
    std::memset(larger + size, 0, n - size);
    bytes = larger;
    size = n;
}

}  // namespace zelmar
