// zx_api.cpp: the array API with C linkage. Queries are lenient where the answer is obvious (no field,
// not a character array); changes that the real host would silently botch stop the process instead.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/array.h"
#include "host/array_registry.h"
#include "host/host_core.h"
#include "zelmar.h"

using namespace zelmar;

namespace {

// Never returns, so code after a failed check may rely on the condition it tested. The flush comes
// first because abort need not flush stdio streams.
[[noreturn]] void misuse(const char* operation, const char* what) {
    std::fprintf(stderr, "zelmar: %s: %s\n", operation, what);
    std::fflush(stderr);
    std::abort();
}

// The thread is checked before the pointer, so a call from a wrong thread is reported as such even
// with a NULL array. Answering the array lets a query check and read in one expression.
const zxArray* need(const zxArray* a, const char* operation) {
    requireHostThread(operation);
    if (!a) misuse(operation, "the array is NULL");
    return a;
}

// Runs the same checks as need, but its non-const parameter makes the compiler refuse a const
// array in a function that changes it.
zxArray* needMutable(zxArray* a, const char* operation) {
    need(a, operation);
    return a;
}

// A NULL list passes when ndim is 0, as there is then nothing to read from it; newArray gets the
// same count and so has to cope with the missing dimensions.
const zwSize* dimsOf(zwSize ndim, const zwSize* dims, const char* operation) {
    if (ndim > 0 && !dims) misuse(operation, "the dimension list is NULL");
    return dims;
}

// Logical and character classes are accepted besides the numeric ones; another class stops the
// process. Any complexity value other than zxCOMPLEX makes a real array.
zxArray* numeric(const zwSize* dims, std::size_t ndim, zxClassID classid, zxComplexity complexity,
                 const char* operation) {
    if (!(isNumericClass(classid) || classid == zxLOGICAL_CLASS || classid == zxCHAR_CLASS)) {
        misuse(operation, "the class is not numeric");
    }
    return newArray(classid, dims, ndim, complexity == zxCOMPLEX);
}

// Maps an element and field to a position in the slot list, which holds all fields of element 0,
// then those of element 1, and so on. With 3 fields, field 1 of element 2 is slot 2 * 3 + 1 = 7.
// The setters use it, so a bad index stops the process here, whereas the getters do their own
// checks and answer NULL.
std::size_t fieldSlot(const zxArray* a, zwSize index, int field, const char* operation) {
    if (a->classId != zxSTRUCT_CLASS) misuse(operation, "the array is no structure");
    std::size_t fields = a->real->fieldCount();
    if (index >= elementCount(a->dims)) misuse(operation, "the element index is out of range");
    if (field < 0 || static_cast<std::size_t>(field) >= fields) misuse(operation, "the field number is out of range");
    return index * fields + static_cast<std::size_t>(field);
}

}  // namespace

extern "C" {

ZX_EXPORT zxClassID zxGetClassID(const zxArray* a) { return need(a, "zxGetClassID")->classId; }

ZX_EXPORT zwSize zxGetNumberOfElements(const zxArray* a) {
    return elementCount(need(a, "zxGetNumberOfElements")->dims);
}

ZX_EXPORT zwSize zxGetNumberOfDimensions(const zxArray* a) { return need(a, "zxGetNumberOfDimensions")->dims.size(); }

// The answer points into the array's own dimension list: it must not be used once the array is
// destroyed, and zxSetN assigns that list anew.
ZX_EXPORT const zwSize* zxGetDimensions(const zxArray* a) { return need(a, "zxGetDimensions")->dims.data(); }

// Reading entry 0 unchecked relies on the rule that an array has at least two dimensions.
ZX_EXPORT zwSize zxGetM(const zxArray* a) { return need(a, "zxGetM")->dims[0]; }

// Columns of an array with more than two dimensions count every trailing dimension, as the host does.
ZX_EXPORT zwSize zxGetN(const zxArray* a) {
    const auto& dims = need(a, "zxGetN")->dims;
    // A 2 x 3 x 4 array gives 3 * 4 = 12, so zxGetM times zxGetN is still the element count, 24.
    zwSize n = 1;
    for (std::size_t i = 1; i < dims.size(); i++) n *= dims[i];
    return n;
}

ZX_EXPORT int zxIsEmpty(const zxArray* a) { return elementCount(need(a, "zxIsEmpty")->dims) == 0; }
ZX_EXPORT int zxIsChar(const zxArray* a) { return need(a, "zxIsChar")->classId == zxCHAR_CLASS; }
ZX_EXPORT int zxIsNumeric(const zxArray* a) { return isNumericClass(need(a, "zxIsNumeric")->classId); }
// The presence of an imaginary block decides, not its contents: an array created complex and still
// all zero counts as complex.
ZX_EXPORT int zxIsComplex(const zxArray* a) { return need(a, "zxIsComplex")->imag != nullptr; }
ZX_EXPORT int zxIsCell(const zxArray* a) { return need(a, "zxIsCell")->classId == zxCELL_CLASS; }
ZX_EXPORT int zxIsStruct(const zxArray* a) { return need(a, "zxIsStruct")->classId == zxSTRUCT_CLASS; }
ZX_EXPORT int zxIsLogical(const zxArray* a) { return need(a, "zxIsLogical")->classId == zxLOGICAL_CLASS; }

ZX_EXPORT double zxGetScalar(const zxArray* a) { return elementAsDouble(need(a, "zxGetScalar"), 0); }

ZX_EXPORT void* zxGetData(const zxArray* a) {
    need(a, "zxGetData");
    // For cells and structures the answer is the list of element array pointers, not numeric data;
    // a structure's list is ordered as in fieldSlot.
    if (isContainerClass(a->classId)) return slotsOf(a);
    return a->real->data();
}

ZX_EXPORT void* zxGetImagData(const zxArray* a) {
    need(a, "zxGetImagData");
    return a->imag ? a->imag->data() : nullptr;
}

ZX_EXPORT int zxGetString(const zxArray* a, char* buffer, zwSize buflen) {
    need(a, "zxGetString");
    // This test precedes the buffer check, so a NULL buffer of length 0 is answered with 1 instead
    // of stopping the process. It also keeps buflen - 1 below from wrapping around.
    if (buflen == 0) return 1;
    if (!buffer) misuse("zxGetString", "the buffer is NULL");
    if (a->classId != zxCHAR_CLASS) {
        // Even on failure the buffer holds a terminated, empty string, for callers that ignore the
        // answer.
        buffer[0] = '\0';
        return 1;
    }
    std::string text = arrayText(a);
    // One byte is kept back for the NUL: "hello" with buflen 4 copies "hel" and answers 1, while
    // buflen 6 takes it whole and answers 0.
    std::size_t n = std::min<std::size_t>(text.size(), buflen - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size() ? 0 : 1;
}

ZX_EXPORT char* zxArrayToString(const zxArray* a) {
    need(a, "zxArrayToString");
    if (a->classId != zxCHAR_CLASS) return nullptr;
    std::string text = arrayText(a);
    // Must come from malloc, because the caller releases it through zxFree, which calls free.
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

ZX_EXPORT void* zxMalloc(size_t n) {
    requireHostThread("zxMalloc");
    // malloc(0) may answer NULL; asking for at least one byte makes NULL mean only that memory ran
    // out. zxCalloc does the same for both of its factors.
    return std::malloc(n ? n : 1);
}

ZX_EXPORT void* zxCalloc(size_t n, size_t size) {
    requireHostThread("zxCalloc");
    return std::calloc(n ? n : 1, size ? size : 1);
}

ZX_EXPORT void* zxRealloc(void* p, size_t n) {
    requireHostThread("zxRealloc");
    // A size of 0 becomes 1, since realloc with 0 may free the block and leave the caller's
    // pointer dangling. On failure the answer is NULL and the old block still belongs to the
    // caller.
    return std::realloc(p, n ? n : 1);
}

ZX_EXPORT void zxFree(void* p) {
    requireHostThread("zxFree");
    std::free(p);
}

ZX_EXPORT zxArray* zxCreateString(const char* text) {
    requireHostThread("zxCreateString");
    return newString(text ? text : "");
}

ZX_EXPORT zxArray* zxCreateDoubleScalar(double value) {
    requireHostThread("zxCreateDoubleScalar");
    return newDouble(value);
}

ZX_EXPORT zxArray* zxCreateDoubleMatrix(zwSize m, zwSize n, zxComplexity complexity) {
    requireHostThread("zxCreateDoubleMatrix");
    const zwSize dims[2] = {m, n};
    return newArray(zxDOUBLE_CLASS, dims, 2, complexity == zxCOMPLEX);
}

ZX_EXPORT zxArray* zxCreateNumericMatrix(zwSize m, zwSize n, zxClassID classid, zxComplexity complexity) {
    requireHostThread("zxCreateNumericMatrix");
    const zwSize dims[2] = {m, n};
    return numeric(dims, 2, classid, complexity, "zxCreateNumericMatrix");
}

ZX_EXPORT zxArray* zxCreateNumericArray(zwSize ndim, const zwSize* dims, zxClassID classid,
                                        zxComplexity complexity) {
    requireHostThread("zxCreateNumericArray");
    // Both helpers get the exported name, so that a message names the function the module called.
    return numeric(dimsOf(ndim, dims, "zxCreateNumericArray"), ndim, classid, complexity, "zxCreateNumericArray");
}

ZX_EXPORT zxArray* zxCreateLogicalMatrix(zwSize m, zwSize n) {
    requireHostThread("zxCreateLogicalMatrix");
    const zwSize dims[2] = {m, n};
    return newArray(zxLOGICAL_CLASS, dims, 2, false);
}

ZX_EXPORT zxArray* zxCreateCharArray(zwSize ndim, const zwSize* dims) {
    requireHostThread("zxCreateCharArray");
    return newArray(zxCHAR_CLASS, dimsOf(ndim, dims, "zxCreateCharArray"), ndim, false);
}

ZX_EXPORT zxArray* zxCreateCellMatrix(zwSize m, zwSize n) {
    requireHostThread("zxCreateCellMatrix");
    const zwSize dims[2] = {m, n};
    return newArray(zxCELL_CLASS, dims, 2, false);
}

ZX_EXPORT zxArray* zxCreateCellArray(zwSize ndim, const zwSize* dims) {
    requireHostThread("zxCreateCellArray");
    return newArray(zxCELL_CLASS, dimsOf(ndim, dims, "zxCreateCellArray"), ndim, false);
}

ZX_EXPORT zxArray* zxCreateStructMatrix(zwSize m, zwSize n, int nfields, const char** fieldnames) {
    requireHostThread("zxCreateStructMatrix");
    if (nfields < 0 || (nfields > 0 && !fieldnames)) misuse("zxCreateStructMatrix", "bad field list");
    for (int i = 0; i < nfields; i++) {
        // All names are checked before fieldListOf sees them, which leaves a repeated name as the
        // one reason for its NULL answer below.
        if (!fieldnames[i] || !*fieldnames[i]) misuse("zxCreateStructMatrix", "a field name is empty");
    }
    // Structures of one shape share their list of names, checked for repeats when it was made.
    std::shared_ptr<const fieldListT> fields;
    // Without fields the list pointer stays null. Code that reads block.fields directly must allow
    // for that, as zxAddField does.
    if (nfields > 0) {
        fields = fieldListOf(nfields, fieldnames);
        if (!fields) misuse("zxCreateStructMatrix", "a field name is given twice");
    }
    const zwSize dims[2] = {m, n};
    return newArray(zxSTRUCT_CLASS, dims, 2, false, std::move(fields));
}

ZX_EXPORT zxArray* zxCreateSharedDataCopy(const zxArray* a) {
    return newSharedCopy(need(a, "zxCreateSharedDataCopy"));
}

ZX_EXPORT int zxGetNumberOfFields(const zxArray* a) {
    need(a, "zxGetNumberOfFields");
    return a->classId == zxSTRUCT_CLASS ? static_cast<int>(a->real->fieldCount()) : 0;
}

ZX_EXPORT const char* zxGetFieldNameByNumber(const zxArray* a, int field) {
    need(a, "zxGetFieldNameByNumber");
    if (a->classId != zxSTRUCT_CLASS || field < 0 || static_cast<std::size_t>(field) >= a->real->fieldCount()) {
        return nullptr;
    }
    // The text belongs to the field list, not to the caller. zxAddField gives the block a new
    // list, so a name fetched earlier may not outlive that call.
    return a->real->fieldName(static_cast<std::size_t>(field)).c_str();
}

ZX_EXPORT int zxGetFieldNumber(const zxArray* a, const char* name) {
    need(a, "zxGetFieldNumber");
    if (a->classId != zxSTRUCT_CLASS || !name) return -1;
    return fieldNumber(a, name);
}

ZX_EXPORT int zxAddField(zxArray* a, const char* name) {
    needMutable(a, "zxAddField");
    if (a->classId != zxSTRUCT_CLASS || !name || !*name) return -1;
    int existing = fieldNumber(a, name);
    // Adding a name that is already there changes nothing and answers its present number.
    if (existing >= 0) return existing;
    // Fields are stored element by element, so each element gains its new slot at its end. The
    // block is shared with any data copy, which sees the new field too.
    auto& block = *a->real;
    // The element count comes from the block itself where it has slots: 6 slots with 2 fields make
    // 3 elements. With no fields there are no slots to count, so the dimensions supply it.
    std::size_t fields = block.fieldCount(), n = fields ? block.slots.size() / fields : elementCount(a->dims);
    slotListT slots;
    slots.reserve(n * (fields + 1));
    for (std::size_t e = 0; e < n; e++) {
        // For fields a and b, the slots a0 b0 a1 b1 become a0 b0 - a1 b1 -, where - is the new
        // NULL slot. Only pointers move; the element arrays stay where they are.
        for (std::size_t f = 0; f < fields; f++) slots.push_back(block.slots[e * fields + f]);
        slots.push_back(nullptr);
    }
    // The names are shared with every structure of the old shape: this block takes a list of its own.
    auto names = block.fields ? std::make_shared<fieldListT>(*block.fields) : std::make_shared<fieldListT>();
    names->emplace_back(name);
    // Slots and names are replaced together, because the field count is the stride through the
    // slots. Both are built in full beforehand, so running out of memory while building leaves the
    // block as it was. A slot pointer obtained earlier from zxGetData must be fetched again.
    block.slots = std::move(slots);
    block.fields = std::move(names);
    // The old count is the number of the new field, since numbering starts at 0.
    return static_cast<int>(fields);
}

ZX_EXPORT zxArray* zxGetField(const zxArray* a, zwSize index, const char* name) {
    need(a, "zxGetField");
    if (a->classId != zxSTRUCT_CLASS || !name) return nullptr;
    int field = fieldNumber(a, name);
    if (field < 0 || index >= elementCount(a->dims)) return nullptr;
    const dataBlockC& block = *a->real;
    // NULL can also mean that the field exists but was never set. A value found here still belongs
    // to the structure, and zxDestroyArray refuses it.
    return block.slots[index * block.fieldCount() + static_cast<std::size_t>(field)];
}

// A query: what is out of range answers NULL, checked once here (a function that reads its inputs
// asks this for every port at every call).
ZX_EXPORT zxArray* zxGetFieldByNumber(const zxArray* a, zwSize index, int field) {
    need(a, "zxGetFieldByNumber");
    if (a->classId != zxSTRUCT_CLASS || field < 0 || index >= elementCount(a->dims)) return nullptr;
    const dataBlockC& block = *a->real;
    const std::size_t fields = block.fieldCount();
    // Without this check, field 2 of element 0 in a two-field structure would read slot 2, which
    // is the first field of element 1.
    if (static_cast<std::size_t>(field) >= fields) return nullptr;
    return block.slots[index * fields + static_cast<std::size_t>(field)];
}

ZX_EXPORT void zxSetField(zxArray* a, zwSize index, const char* name, zxArray* value) {
    needMutable(a, "zxSetField");
    if (!name) misuse("zxSetField", "the field name is NULL");
    // An array that is no structure is treated like a missing field, so both end in the same
    // message. The element index is checked afterwards, in fieldSlot.
    int field = a->classId == zxSTRUCT_CLASS ? fieldNumber(a, name) : -1;
    if (field < 0) misuse("zxSetField", "the structure has no such field");
    setSlot(a, fieldSlot(a, index, field, "zxSetField"), value, "zxSetField");
}

ZX_EXPORT void zxSetFieldByNumber(zxArray* a, zwSize index, int field, zxArray* value) {
    needMutable(a, "zxSetFieldByNumber");
    setSlot(a, fieldSlot(a, index, field, "zxSetFieldByNumber"), value, "zxSetFieldByNumber");
}

ZX_EXPORT zxArray* zxGetCell(const zxArray* a, zwSize index) {
    need(a, "zxGetCell");
    // An index out of range, an array of another class and a cell never set all answer NULL, so
    // the caller cannot tell them apart. zxSetCell stops the process for the first two instead.
    if (a->classId != zxCELL_CLASS || index >= elementCount(a->dims)) return nullptr;
    return slotsOf(a)[index];
}

ZX_EXPORT void zxSetCell(zxArray* a, zwSize index, zxArray* value) {
    needMutable(a, "zxSetCell");
    if (a->classId != zxCELL_CLASS) misuse("zxSetCell", "the array is no cell array");
    if (index >= elementCount(a->dims)) misuse("zxSetCell", "the index is out of range");
    setSlot(a, index, value, "zxSetCell");
}

ZX_EXPORT void zxSetN(zxArray* a, zwSize n) {
    needMutable(a, "zxSetN");
    if (isContainerClass(a->classId)) misuse("zxSetN", "cell and structure arrays cannot be resized");
    // Only the column count changes; the data stay where they are. Asking for more than the block ever
    // held grows it (zero-filled) rather than letting reads and writes run past its end.
    const zwSize dims[2] = {a->dims[0], n};
    std::size_t bytes = blockBytes(dims, 2, elementSize(a->classId));
    try {
        // Both blocks are grown before the dimensions change, so the shape never promises more
        // than the blocks hold. The blocks may be shared with data copies, whose own dimensions
        // stay as they are. After growth, data pointers should be fetched again.
        a->real->grow(bytes);
        if (a->imag) a->imag->grow(bytes);
    } catch (const std::bad_alloc&) {
        refuseTooLarge();
    }
    a->dims.assign(dims, 2);
}

ZX_EXPORT void zxDestroyArray(zxArray* a) {
    requireHostThread("zxDestroyArray");
    // NULL is accepted and ignored, but only after the thread check, so a call from a wrong thread
    // is caught even then.
    if (!a) return;
    // Freeing a contained array would leave its container with a dangling slot, which the
    // container would destroy a second time along with itself. Only arrays with neither of these
    // two owners reach destroyArray.
    if (a->owner == ownerT::contained) misuse("zxDestroyArray", "the array belongs to a structure or cell array");
    if (a->owner == ownerT::workspace) misuse("zxDestroyArray", "the array is a workspace variable");
    destroyArray(a);
}

}  // extern "C"
