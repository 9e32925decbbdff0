// Reading and making the Zelmar values that bound ports carry, for the functions the tests define.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "support/host_values.h"
#include "zelmar.h"

namespace vindar::test {

// A field of the first element as text ("" when missing or not a character array).
// A numeric field's first element and class; class 0 when missing.
struct numberC {
    int classId = 0;
    double value = 0;
};
inline numberC fieldNumber(const zxArray* s, const char* name) {
    const zxArray* f = s != nullptr ? zxGetField(s, 0, name) : nullptr;
    if (f == nullptr)
        return {};
    return {int(zxGetClassID(f)), zxGetScalar(f)};
}

inline zxArray* int64Scalar(std::int64_t v) {
    zxArray* a = zxCreateNumericMatrix(1, 1, zxINT64_CLASS, zxREAL);
    std::memcpy(zxGetData(a), &v, sizeof v);
    return a;
}

inline zxArray* int32Scalar(std::int32_t v) {
    zxArray* a = zxCreateNumericMatrix(1, 1, zxINT32_CLASS, zxREAL);
    std::memcpy(zxGetData(a), &v, sizeof v);
    return a;
}

// The field names of a structure, joined by spaces, in order.
inline std::string fieldNames(const zxArray* s) {
    std::string names;
    if (s == nullptr || !zxIsStruct(s))
        return names;
    for (int i = 0; i < zxGetNumberOfFields(s); ++i)
        names += (i ? " " : "") + std::string(zxGetFieldNameByNumber(s, i));
    return names;
}

}  // namespace vindar::test
