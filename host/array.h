// array.h: the host's array behind the opaque zxArray handle, and the operations the host itself uses.
#ifndef ZELMAR_HOST_ARRAY_H
#define ZELMAR_HOST_ARRAY_H

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/block_pool.h"
#include "host/data_block.h"
#include "zelmar.h"

namespace zelmar {

class entryScopeC;

// Who answers for an array's life. Temporaries die with the entry that made them; persistent arrays
// and workspace variables live until destroyed; contained arrays die with their container's block.
enum class ownerT { temporary, persistent, contained, workspace };

// An array's dimension list, held in the array itself up to four entries (beyond that on the heap):
// the two entries of almost every array cost no allocation of their own.
class dimsC {
public:
    dimsC() = default;
    dimsC(const zwSize* entries, std::size_t n) { assign(entries, n); }
    dimsC(std::initializer_list<zwSize> entries) { assign(entries.begin(), entries.size()); }
    dimsC(const dimsC& other) { assign(other.data(), other.size()); }
    dimsC& operator=(const dimsC& other) {
        if (this != &other) assign(other.data(), other.size());
        return *this;
    }

    std::size_t size() const { return count; }
    // The product of the entries, kept with them: every element access checks against it.
    zwSize elements() const { return total; }
    const zwSize* data() const { return heap ? heap.get() : inlined; }
    zwSize operator[](std::size_t i) const { return data()[i]; }
    const zwSize* begin() const { return data(); }
    const zwSize* end() const { return data() + count; }
    std::vector<zwSize> vector() const { return std::vector<zwSize>(begin(), end()); }

    void assign(const zwSize* entries, std::size_t n) {
        if (n > inlineCount) return assignMany(entries, n);
        heap.reset();
        zwSize product = 1;  // checked before an array takes them
        for (std::size_t i = 0; i < n; i++) {
            inlined[i] = entries[i];
            product *= entries[i];
        }
        count = n;
        total = product;
    }

private:
    void assignMany(const zwSize* entries, std::size_t n);

    static constexpr std::size_t inlineCount = 4;
    zwSize inlined[inlineCount] = {};
    std::unique_ptr<zwSize[]> heap;
    std::size_t count = 0;
    zwSize total = 1;
};

}  // namespace zelmar

struct zxArray_tag {
    // Headers come from the block pool: a call's outputs and their fields are made and dropped again
    // at every call.
    static void* operator new(std::size_t bytes) { return zelmar::blockPoolC::take(bytes); }
    static void operator delete(void* p, std::size_t bytes) noexcept { zelmar::blockPoolC::give(p, bytes); }

    zxClassID classId = zxDOUBLE_CLASS;
    zelmar::dimsC dims;  // at least two entries
    zelmar::blockRefC real;
    zelmar::blockRefC imag;  // numeric arrays with an imaginary part only
    zelmar::ownerT owner = zelmar::ownerT::temporary;
    zelmar::entryScopeC* scope = nullptr;  // the entry that owns a temporary
    // The links of that entry's list of temporaries (null outside it).
    zxArray_tag* previousTemporary = nullptr;
    zxArray_tag* nextTemporary = nullptr;
};

namespace zelmar {

// Bytes per element of a numeric, logical or character class; 0 for cells, structures and others.
// These three are asked on most zx calls: here, so that they fold into their callers.
inline std::size_t elementSize(zxClassID classId) {
    switch (classId) {
    case zxLOGICAL_CLASS: case zxINT8_CLASS: case zxUINT8_CLASS: return 1;
    case zxCHAR_CLASS: case zxINT16_CLASS: case zxUINT16_CLASS: return 2;
    case zxSINGLE_CLASS: case zxINT32_CLASS: case zxUINT32_CLASS: return 4;
    case zxDOUBLE_CLASS: case zxINT64_CLASS: case zxUINT64_CLASS: return 8;
    default: return 0;
    }
}
inline bool isNumericClass(zxClassID classId) { return classId >= zxDOUBLE_CLASS && classId <= zxUINT64_CLASS; }
inline bool isContainerClass(zxClassID classId) { return classId == zxCELL_CLASS || classId == zxSTRUCT_CLASS; }
inline zwSize elementCount(const dimsC& dims) { return dims.elements(); }
zwSize elementCount(const std::vector<zwSize>& dims);
// Pads a dimension list to two entries and drops trailing ones past the second.
std::vector<zwSize> normalDims(std::vector<zwSize> dims);

// Raises "Out of memory": the requested array is more than any memory could hold.
[[noreturn]] void refuseTooLarge();
// The bytes of a block for dims elements of width bytes each; raises "Out of memory" for a request no
// memory could hold (or that overflows). Like the real host, such a request is an error the caller
// sees, not a crash: dimensions may come from a peer. Inline: every array made asks it.
inline std::size_t blockBytes(const zwSize* dims, std::size_t ndim, std::size_t width) {
    constexpr std::size_t limit = std::size_t(1) << 40;  // far beyond what this host will give
    // Almost every array has two dimensions below 2^18 each: their product cannot overflow, and no
    // width (8 bytes at most) carries it past the limit.
    constexpr zwSize small = zwSize(1) << 18;
    static_assert(small * small <= limit / sizeof(zxArray*) && small * small * 8 <= limit);
    if (ndim == 2 && dims[0] < small && dims[1] < small) {
        const zwSize n = dims[0] * dims[1];
        return width != 0 ? n * width : n;
    }
    zwSize n = 1;
    bool overflows = false;
    for (std::size_t i = 0; i < ndim; i++) overflows |= __builtin_mul_overflow(n, dims[i], &n);
    std::size_t bytes = 0;
    if (overflows || __builtin_mul_overflow(n, width, &bytes) || bytes > limit || n > limit / sizeof(zxArray*))
        refuseTooLarge();
    return width != 0 ? bytes : n;
}
inline std::size_t blockBytes(const std::vector<zwSize>& dims, std::size_t width) {
    return blockBytes(dims.data(), dims.size(), width);
}
// Makes a new array owned by the current entry (zero-filled data, empty slots); raises "Out of memory"
// for one too large.
zxArray* newArray(zxClassID classId, std::vector<zwSize> dims, bool complex,
                  std::vector<std::string> fieldNames = {});
// The same from a dimension list as given (padded and trimmed here); a structure takes its names as
// a shared list (null for none).
zxArray* newArray(zxClassID classId, const zwSize* dims, std::size_t ndim, bool complex,
                  std::shared_ptr<const fieldListT> fields = nullptr);
inline zxArray* newArray(zxClassID classId, const dimsC& dims, bool complex) {
    return newArray(classId, dims.data(), dims.size(), complex);
}
// The shared name list of a structure shape: the list of the same names made lately, else a new one.
// Answers null, and makes nothing, when a name is given twice. The names must not be null.
std::shared_ptr<const fieldListT> fieldListOf(int n, const char* const* names);
zxArray* newString(const std::string& text);
zxArray* newDouble(double value);
// A new array sharing a's blocks (its own dimensions).
zxArray* newSharedCopy(const zxArray* a);
// Destroys a (and, through its blocks, what only it held).
void destroyArray(zxArray* a);

// Element i of a numeric, logical or character array as double (0 past the end).
double elementAsDouble(const zxArray* a, zwSize i);
// Character array as 8-bit text: codes above 255 narrow to '?'.
std::string arrayText(const zxArray* a);

zxArray** slotsOf(const zxArray* a);
int fieldNumber(const zxArray* a, std::string_view name);
// Hands value to the container slot, destroying what was there.
void setSlot(zxArray* container, std::size_t slot, zxArray* value, const char* operation);

}  // namespace zelmar

#endif
