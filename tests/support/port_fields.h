// Reading and making the Zelmar values that bound ports carry, for the functions the tests define.
#pragma once

#include <cstdint>
#include <cstdio>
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

// A structure with the one field name holding value as a text of bits, leftmost first: what a
// function answers to drive one vector port with a number.
inline zxArray* bitsField(const char* name, unsigned value, int bits) {
    std::string text;
    for (int b = bits - 1; b >= 0; --b)
        text += char('0' + ((value >> b) & 1));
    const char* names[] = {name};
    zxArray* s = zxCreateStructMatrix(1, 1, 1, names);
    zxSetField(s, 0, name, zxCreateString(text.c_str()));
    return s;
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

// A field's class, dimensions and elements in order, as "char 4x3 0001XZ101111" or
// "int32 2x1 7 -8"; "none" when missing.
inline std::string fieldShown(const zxArray* s, const char* name) {
    const zxArray* f = s != nullptr ? zxGetField(s, 0, name) : nullptr;
    if (f == nullptr)
        return "none";
    const zxClassID id = zxGetClassID(f);
    std::string out = id == zxCHAR_CLASS ? "char" : id == zxINT32_CLASS ? "int32" : id == zxDOUBLE_CLASS ? "double" : "other";
    for (zwSize d = 0; d < zxGetNumberOfDimensions(f); ++d)
        out += (d ? "x" : " ") + std::to_string(zxGetDimensions(f)[d]);
    const zwSize n = zxGetNumberOfElements(f);
    if (id == zxCHAR_CLASS) {
        out += " ";
        for (zwSize i = 0; i < n; ++i)
            out += char(static_cast<const zxChar*>(zxGetData(f))[i]);
        return out;
    }
    for (zwSize i = 0; i < n; ++i) {
        if (id == zxINT32_CLASS) {
            out += " " + std::to_string(static_cast<const std::int32_t*>(zxGetData(f))[i]);
        } else if (id == zxDOUBLE_CLASS) {
            char number[32];
            std::snprintf(number, sizeof number, " %g", static_cast<const double*>(zxGetData(f))[i]);
            out += number;
        }
    }
    return out;
}

}  // namespace vindar::test
