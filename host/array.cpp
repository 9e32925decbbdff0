// array.cpp: the host's array behind the opaque zxArray handle.
#include "host/array.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <algorithm>

#include "host/array_registry.h"
#include "host/host_error.h"

namespace zelmar {

void dimsC::assignMany(const zwSize* entries, std::size_t n) {
    std::unique_ptr<zwSize[]> made(new zwSize[n]);
    zwSize product = 1;  // checked before an array takes them
    for (std::size_t i = 0; i < n; i++) {
        made[i] = entries[i];
        product *= entries[i];
    }
    heap = std::move(made);
    count = n;
    total = product;
}

zwSize elementCount(const std::vector<zwSize>& dims) {
    zwSize n = 1;
    for (zwSize d : dims) n *= d;  // checked when the array was made
    return n;
}

void refuseTooLarge() {
    throw hostErrorC("zelmar:outOfMemory", "Out of memory: the requested array is too large.");
}

std::vector<zwSize> normalDims(std::vector<zwSize> dims) {
    while (dims.size() < 2) dims.push_back(1);
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    return dims;
}

zxArray* newArray(zxClassID classId, std::vector<zwSize> dims, bool complex,
                  std::vector<std::string> fieldNames) {
    std::shared_ptr<const fieldListT> fields;
    if (classId == zxSTRUCT_CLASS && !fieldNames.empty())
        fields = std::make_shared<const fieldListT>(std::move(fieldNames));
    return newArray(classId, dims.data(), dims.size(), complex, std::move(fields));
}

zxArray* newArray(zxClassID classId, const zwSize* dims, std::size_t ndim, bool complex,
                  std::shared_ptr<const fieldListT> fields) {
    // Padded to two entries, trailing ones past the second dropped. A list of two or more is used
    // as given.
    std::size_t ndims = ndim;
    while (ndims > 2 && dims[ndims - 1] == 1) ndims--;
    zwSize padded[2] = {1, 1};
    const zwSize* shape = dims;
    if (ndims < 2) {
        for (std::size_t i = 0; i < ndims; i++) padded[i] = dims[i];
        shape = padded;
        ndims = 2;
    }
    std::size_t bytes = blockBytes(shape, ndims, elementSize(classId));
    std::unique_ptr<zxArray> a(new zxArray);  // its members' own initializers, no clearing first
    a->classId = classId;
    a->dims.assign(shape, ndims);
    zwSize n = elementCount(a->dims);
    try {
        if (isContainerClass(classId)) {
            a->real = blockRefC::make(0);
            const std::size_t names = classId == zxSTRUCT_CLASS && fields ? fields->size() : 0;
            std::size_t perElement = classId == zxSTRUCT_CLASS ? std::max<std::size_t>(names, 1) : 1;
            const zwSize bound[2] = {n, perElement};
            blockBytes(bound, 2, sizeof(zxArray*));
            a->real->slots.assign(classId == zxSTRUCT_CLASS ? n * names : n, nullptr);
            if (names > 0) a->real->fields = std::move(fields);
        } else {
            a->real = blockRefC::make(bytes);
            if (complex && isNumericClass(classId)) a->imag = blockRefC::make(bytes);
        }
    } catch (const std::bad_alloc&) {
        refuseTooLarge();
    }
    zxArray* made = a.release();
    arrayRegistryC::instance().created(made);
    return made;
}

namespace {

// The shapes made lately, newest first. Structures are made on the host thread only; a list per
// thread keeps an embedding program's own thread out of the host's way all the same.
constexpr std::size_t rememberedShapes = 16;
struct shapesC {
    std::shared_ptr<const fieldListT> list[rememberedShapes];
};

// One pass over each name, no length asked first: a kept name has no NUL inside it.
bool sameNames(const fieldListT& list, int n, const char* const* names) {
    if (list.size() != static_cast<std::size_t>(n)) return false;
    for (int i = 0; i < n; i++)
        if (std::strcmp(list[static_cast<std::size_t>(i)].c_str(), names[i]) != 0) return false;
    return true;
}

}  // namespace

std::shared_ptr<const fieldListT> fieldListOf(int n, const char* const* names) {
    __attribute__((tls_model("initial-exec"))) thread_local shapesC shapes;
    for (std::size_t k = 0; k < rememberedShapes; k++) {
        std::shared_ptr<const fieldListT>& known = shapes.list[k];
        if (!known || !sameNames(*known, n, names)) continue;
        std::shared_ptr<const fieldListT> found = known;
        // Newest first, so that the shapes of one busy call stay at the front.
        for (std::size_t j = k; j > 0; j--) shapes.list[j] = std::move(shapes.list[j - 1]);
        shapes.list[0] = found;
        return found;
    }
    auto made = std::make_shared<fieldListT>();
    made->reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) made->emplace_back(names[i]);
    // A few names are compared with each other directly; many are sorted once and compared with
    // their neighbours, so that a structure of hundreds of fields (a function that drives hundreds
    // of ports) is checked in n log n steps, not in square time.
    constexpr int fewFields = 16;
    bool twice = false;
    if (n <= fewFields) {
        for (int i = 0; i < n && !twice; i++)
            for (int j = 0; j < i && !twice; j++) twice = (*made)[static_cast<std::size_t>(i)] == (*made)[static_cast<std::size_t>(j)];
    } else {
        std::vector<std::string_view> sorted(made->begin(), made->end());
        std::sort(sorted.begin(), sorted.end());
        twice = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    }
    if (twice) return nullptr;
    for (std::size_t j = rememberedShapes - 1; j > 0; j--) shapes.list[j] = std::move(shapes.list[j - 1]);
    shapes.list[0] = made;
    return made;
}

zxArray* newString(const std::string& text) {
    // An empty text is the 0-by-0 character array; others are one row.
    const zwSize dims[2] = {text.empty() ? 0u : 1u, text.size()};
    zxArray* a = newArray(zxCHAR_CLASS, dims, 2, false);
    auto* codes = reinterpret_cast<zxChar*>(a->real->data());
    for (std::size_t i = 0; i < text.size(); i++) codes[i] = static_cast<unsigned char>(text[i]);
    return a;
}

zxArray* newDouble(double value) {
    const zwSize dims[2] = {1, 1};
    zxArray* a = newArray(zxDOUBLE_CLASS, dims, 2, false);
    std::memcpy(a->real->data(), &value, sizeof value);
    return a;
}

zxArray* newSharedCopy(const zxArray* from) {
    auto* a = new zxArray;
    a->classId = from->classId;
    a->dims = from->dims;
    a->real = from->real;
    a->imag = from->imag;
    arrayRegistryC::instance().created(a);
    return a;
}

void destroyArray(zxArray* a) {
    arrayRegistryC::instance().destroyed(a);
    delete a;  // the blocks go with their last array, and with them the arrays in their slots
}

double elementAsDouble(const zxArray* a, zwSize i) {
    if (isContainerClass(a->classId) || i >= elementCount(a->dims)) return 0;
    const std::byte* p = a->real->data() + i * elementSize(a->classId);
    auto get = [p]<typename T>(T) { T v; std::memcpy(&v, p, sizeof v); return static_cast<double>(v); };
    switch (a->classId) {
    case zxLOGICAL_CLASS: return get(uint8_t{});
    case zxCHAR_CLASS: return get(zxChar{});
    case zxDOUBLE_CLASS: return get(double{});
    case zxSINGLE_CLASS: return get(float{});
    case zxINT8_CLASS: return get(int8_t{});
    case zxUINT8_CLASS: return get(uint8_t{});
    case zxINT16_CLASS: return get(int16_t{});
    case zxUINT16_CLASS: return get(uint16_t{});
    case zxINT32_CLASS: return get(int32_t{});
    case zxUINT32_CLASS: return get(uint32_t{});
    case zxINT64_CLASS: return get(int64_t{});
    case zxUINT64_CLASS: return get(uint64_t{});
    default: return 0;
    }
}

std::string arrayText(const zxArray* a) {
    zwSize n = elementCount(a->dims);
    std::string text(n, '\0');
    auto* codes = reinterpret_cast<const zxChar*>(a->real->data());
    for (zwSize i = 0; i < n; i++) text[i] = codes[i] > 255 ? '?' : static_cast<char>(codes[i]);
    return text;
}

zxArray** slotsOf(const zxArray* a) { return a->real->slots.data(); }

int fieldNumber(const zxArray* a, std::string_view name) {
    const dataBlockC& block = *a->real;
    for (std::size_t i = 0; i < block.fieldCount(); i++) {
        if (block.fieldName(i) == name) return static_cast<int>(i);
    }
    return -1;
}

void setSlot(zxArray* container, std::size_t slot, zxArray* value, const char* operation) {
    zxArray*& place = container->real->slots[slot];
    if (place == value) return;
    if (value) {
        // The real host corrupts itself silently on these; we stop at the fault instead.
        if (value == container || value->real == container->real) {
            std::fprintf(stderr, "zelmar: %s: an array cannot contain itself\n", operation);
            std::abort();
        }
        if (value->owner == ownerT::contained || value->owner == ownerT::workspace) {
            std::fprintf(stderr, "zelmar: %s: the value already belongs to another array\n", operation);
            std::abort();
        }
        arrayRegistryC::instance().contain(value);
    }
    zxArray* old = place;
    place = value;
    if (old) destroyArray(old);
}

}  // namespace zelmar
