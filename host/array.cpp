// array.cpp: the host's array behind the opaque zxArray handle.
#include "host/array.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/array_registry.h"
#include "host/host_error.h"

namespace zelmar {

std::size_t elementSize(zxClassID classId) {
    switch (classId) {
    case zxLOGICAL_CLASS: case zxINT8_CLASS: case zxUINT8_CLASS: return 1;
    case zxCHAR_CLASS: case zxINT16_CLASS: case zxUINT16_CLASS: return 2;
    case zxSINGLE_CLASS: case zxINT32_CLASS: case zxUINT32_CLASS: return 4;
    case zxDOUBLE_CLASS: case zxINT64_CLASS: case zxUINT64_CLASS: return 8;
    default: return 0;
    }
}

bool isNumericClass(zxClassID classId) { return classId >= zxDOUBLE_CLASS && classId <= zxUINT64_CLASS; }

bool isContainerClass(zxClassID classId) { return classId == zxCELL_CLASS || classId == zxSTRUCT_CLASS; }

zwSize elementCount(const std::vector<zwSize>& dims) {
    zwSize n = 1;
    for (zwSize d : dims) n *= d;  // checked when the array was made
    return n;
}

std::size_t blockBytes(const std::vector<zwSize>& dims, std::size_t width) {
    // Like the real host, a request that no memory can hold is an error the caller sees, not a
    // crash: dimensions may come from a peer.
    zwSize n = 1;
    bool fits = true;
    for (zwSize d : dims) {
        if (d != 0 && n > SIZE_MAX / d) fits = false;
        n = fits ? n * d : n;
    }
    constexpr std::size_t limit = std::size_t(1) << 40;  // far beyond what this host will give
    if (!fits || (width && n > limit / width) || n > limit / sizeof(zxArray*)) {
        throw hostErrorC("zelmar:outOfMemory", "Out of memory: the requested array is too large.");
    }
    return n * std::max<std::size_t>(width, 1);
}

std::vector<zwSize> normalDims(std::vector<zwSize> dims) {
    while (dims.size() < 2) dims.push_back(1);
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    return dims;
}

zxArray* newArray(zxClassID classId, std::vector<zwSize> dims, bool complex,
                  std::vector<std::string> fieldNames) {
    auto a = std::make_unique<zxArray>();
    a->classId = classId;
    std::vector<zwSize> shape = normalDims(std::move(dims));
    std::size_t bytes = blockBytes(shape, elementSize(classId));
    a->dims = std::move(shape);
    zwSize n = elementCount(a->dims);
    try {
        if (isContainerClass(classId)) {
            a->real = std::make_shared<dataBlockC>(0);
            std::size_t perElement = classId == zxSTRUCT_CLASS ? std::max<std::size_t>(fieldNames.size(), 1) : 1;
            blockBytes({n, perElement}, sizeof(zxArray*));
            a->real->slots.assign(classId == zxSTRUCT_CLASS ? n * fieldNames.size() : n, nullptr);
            a->real->fieldNames = std::move(fieldNames);
        } else {
            a->real = std::make_shared<dataBlockC>(bytes);
            if (complex && isNumericClass(classId)) a->imag = std::make_shared<dataBlockC>(bytes);
        }
    } catch (const std::bad_alloc&) {
        throw hostErrorC("zelmar:outOfMemory", "Out of memory: the requested array is too large.");
    }
    zxArray* made = a.release();
    arrayRegistryC::instance().created(made);
    return made;
}

zxArray* newString(const std::string& text) {
    // An empty text is the 0-by-0 character array; others are one row.
    zxArray* a = newArray(zxCHAR_CLASS, {text.empty() ? 0u : 1u, text.size()}, false);
    auto* codes = reinterpret_cast<zxChar*>(a->real->data());
    for (std::size_t i = 0; i < text.size(); i++) codes[i] = static_cast<unsigned char>(text[i]);
    return a;
}

zxArray* newDouble(double value) {
    zxArray* a = newArray(zxDOUBLE_CLASS, {1, 1}, false);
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

int fieldNumber(const zxArray* a, const std::string& name) {
    const auto& names = a->real->fieldNames;
    for (std::size_t i = 0; i < names.size(); i++) {
        if (names[i] == name) return static_cast<int>(i);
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
