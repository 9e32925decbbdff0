// data_block.cpp: the storage behind one or more arrays.
#include "host/data_block.h"

#include "host/array.h"

namespace zelmar {

dataBlockC::dataBlockC(std::size_t size) : bytes(size) {}

dataBlockC::~dataBlockC() {
    for (zxArray* a : slots) {
        if (a) destroyArray(a);
    }
}

void dataBlockC::grow(std::size_t size) {
    if (size > bytes.size()) bytes.resize(size);
}

}  // namespace zelmar
