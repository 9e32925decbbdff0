// data_block.h: the storage behind one or more arrays: numbers or characters, or the slots of a
// cell or structure with its field names.
#ifndef ZELMAR_HOST_DATA_BLOCK_H
#define ZELMAR_HOST_DATA_BLOCK_H

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "host/block_pool.h"
#include "zelmar.h"

namespace zelmar {

// The field names of a structure shape, shared by every structure of that shape: a function that
// builds its output structure at every call names its fields once, not once per structure.
using fieldListT = std::vector<std::string>;
// The slots of a cell or structure, from the block pool: a structure made and dropped at every
// call takes back the list the last one gave up.
using slotListT = std::vector<zxArray*, poolAllocatorC<zxArray*>>;

class blockRefC;

// Arrays made by zxCreateSharedDataCopy hold the same block through a blockRefC, so a write through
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
    // the block pool up to its largest size (cleared here), and beyond that from calloc, so aligned
    // for any element type and costing no memory until it is written.
    std::byte* data() const { return bytes; }
    std::size_t capacity() const { return size; }
    // Grows the block (zero-filled); only when an array is asked to hold more than it ever had.
    void grow(std::size_t bytes);

    // Cells and structures: one slot per element (times the fields, element by element), owned.
    slotListT slots;
    // Structures: the names, never changed in place (a new field gives the block a new list).
    std::shared_ptr<const fieldListT> fields;
    std::size_t fieldCount() const { return fields ? fields->size() : 0; }
    const std::string& fieldName(std::size_t i) const { return (*fields)[i]; }

private:
    friend class blockRefC;
    // The blockRefCs that hold the block. Arrays live on the host thread alone (every zx entry
    // checks it), so the count needs no atomic operation: a shared copy made and dropped at every
    // call of a function costs two plain additions instead of two locked ones.
    std::size_t refs = 1;
    static constexpr std::size_t inlineBytes = 64;
    alignas(std::max_align_t) std::byte inlined[inlineBytes];
    std::byte* bytes = nullptr;
    std::size_t size = 0;
    std::size_t pooled = 0;  // bytes taken from the pool for the block, 0 when it is inline or calloc's
};

// A counted reference to a data block: what std::shared_ptr would be for it, without the atomic
// count and the separate control block. Blocks come from the block pool, as their headers do.
class blockRefC {
public:
    blockRefC() noexcept = default;
    blockRefC(std::nullptr_t) noexcept {}
    // A new block of the given bytes, held by this reference alone. Raises std::bad_alloc.
    static blockRefC make(std::size_t bytes) {
        void* place = blockPoolC::take(sizeof(dataBlockC));
        try {
            return blockRefC(new (place) dataBlockC(bytes));
        } catch (...) {
            blockPoolC::give(place, sizeof(dataBlockC));
            throw;
        }
    }
    blockRefC(const blockRefC& other) noexcept : block(other.block) {
        if (block != nullptr) ++block->refs;
    }
    blockRefC(blockRefC&& other) noexcept : block(other.block) { other.block = nullptr; }
    blockRefC& operator=(blockRefC other) noexcept {
        std::swap(block, other.block);
        return *this;
    }
    ~blockRefC() { release(); }

    dataBlockC* get() const noexcept { return block; }
    dataBlockC* operator->() const noexcept { return block; }
    dataBlockC& operator*() const noexcept { return *block; }
    explicit operator bool() const noexcept { return block != nullptr; }
    bool operator==(const blockRefC& other) const noexcept { return block == other.block; }
    bool operator==(std::nullptr_t) const noexcept { return block == nullptr; }

private:
    explicit blockRefC(dataBlockC* made) noexcept : block(made) {}
    void release() noexcept {
        // The block's destructor destroys the arrays in its slots, which may release other blocks:
        // the count is settled before that runs.
        if (block != nullptr && --block->refs == 0) {
            dataBlockC* last = block;
            block = nullptr;
            last->~dataBlockC();
            blockPoolC::give(last, sizeof(dataBlockC));
        }
    }

    dataBlockC* block = nullptr;
};

}  // namespace zelmar

#endif
