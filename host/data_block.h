// data_block.h: the storage behind one or more arrays: numbers or characters, or the slots of a
// cell or structure with its field names.
#ifndef ZELMAR_HOST_DATA_BLOCK_H
#define ZELMAR_HOST_DATA_BLOCK_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zelmar.h"

namespace zelmar {

// Arrays made by zxCreateSharedDataCopy hold the same block through a shared_ptr, so a write through
// one shows in the other and the block (with every array in its slots) lives while any of them does.
class dataBlockC {
public:
    // Raises std::bad_alloc when the system will not give the memory.
    explicit dataBlockC(std::size_t bytes);
    ~dataBlockC();  // destroys the arrays in the slots: they belong to the block
    dataBlockC(const dataBlockC&) = delete;
    dataBlockC& operator=(const dataBlockC&) = delete;

    // Numbers and characters, zero-filled. A small block lives inside the object, so that the many
    // scalars and short vectors of a call cost no allocation of their own; a larger one comes from
    // calloc, so aligned for any element type, and costs no memory until it is written.
    std::byte* data() const { return bytes; }
    std::size_t capacity() const { return size; }
    // Grows the block (zero-filled); only when an array is asked to hold more than it ever had.
    void grow(std::size_t bytes);

    // Cells and structures: one slot per element (times the fields, element by element), owned.
    std::vector<zxArray*> slots;
    std::vector<std::string> fieldNames;

private:
    static constexpr std::size_t inlineBytes = 64;
    alignas(std::max_align_t) std::byte inlined[inlineBytes];
    std::byte* bytes = nullptr;
    std::size_t size = 0;
};

}  // namespace zelmar

#endif
