// array.h: the host's array behind the opaque zxArray handle, and the operations the host itself uses.
#ifndef ZELMAR_HOST_ARRAY_H
#define ZELMAR_HOST_ARRAY_H

#include <memory>
#include <string>
#include <vector>

#include "host/data_block.h"
#include "zelmar.h"

namespace zelmar {

class entryScopeC;

// Who answers for an array's life. Temporaries die with the entry that made them; persistent arrays
// and workspace variables live until destroyed; contained arrays die with their container's block.
enum class ownerT { temporary, persistent, contained, workspace };

}  // namespace zelmar

struct zxArray_tag {
    zxClassID classId = zxDOUBLE_CLASS;
    std::vector<zwSize> dims;  // at least two entries
    std::shared_ptr<zelmar::dataBlockC> real;
    std::shared_ptr<zelmar::dataBlockC> imag;  // numeric arrays with an imaginary part only
    zelmar::ownerT owner = zelmar::ownerT::temporary;
    zelmar::entryScopeC* scope = nullptr;  // the entry that owns a temporary
    // The links of that entry's list of temporaries (null outside it).
    zxArray_tag* previousTemporary = nullptr;
    zxArray_tag* nextTemporary = nullptr;
};

namespace zelmar {

// Bytes per element of a numeric, logical or character class; 0 for cells, structures and others.
std::size_t elementSize(zxClassID classId);
bool isNumericClass(zxClassID classId);
bool isContainerClass(zxClassID classId);
zwSize elementCount(const std::vector<zwSize>& dims);
// Pads a dimension list to two entries and drops trailing ones past the second.
std::vector<zwSize> normalDims(std::vector<zwSize> dims);

// The bytes of a block for dims elements of width bytes each; raises "Out of memory" for a request no
// memory could hold (or that overflows).
std::size_t blockBytes(const std::vector<zwSize>& dims, std::size_t width);
// Makes a new array owned by the current entry (zero-filled data, empty slots); raises "Out of memory"
// for one too large.
zxArray* newArray(zxClassID classId, std::vector<zwSize> dims, bool complex,
                  std::vector<std::string> fieldNames = {});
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
int fieldNumber(const zxArray* a, const std::string& name);
// Hands value to the container slot, destroying what was there.
void setSlot(zxArray* container, std::size_t slot, zxArray* value, const char* operation);

}  // namespace zelmar

#endif
