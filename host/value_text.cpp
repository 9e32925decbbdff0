// value_text.cpp: how the host shows values.
#include "host/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/array.h"

namespace zelmar {

namespace {

// Turns arrays into text for the console and for argument lists. valueText is the core: it picks a
// form by class and shape, calls itself for cell contents and falls back to a bracketed shape
// where one line cannot hold the value. elementText and numberText produce the single numbers, and
// the display and disp forms wrap the result, writing a 1-by-1 structure as one line per field
// instead.
std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

std::string shapeText(const zxArray* a, const char* what) {
    std::string out = "[";
    for (std::size_t i = 0; i < a->dims.size(); i++) out += (i ? "x" : "") + std::to_string(a->dims[i]);
    return out + " " + what + "]";
}

std::string elementText(const zxArray* a, zwSize i) {
    auto at = [a, i](const blockRefC& block) {
        return block->data() + i * elementSize(a->classId);
    };
    std::string text;
    switch (a->classId) {
    // 64-bit integers are read raw, since a double is exact only up to 2^53: 9007199254740993
    // would otherwise show as 9007199254740992.
    case zxINT64_CLASS: {
        int64_t v;
        std::memcpy(&v, at(a->real), sizeof v);
        return std::to_string(v);
    }
    case zxUINT64_CLASS: {
        uint64_t v;
        std::memcpy(&v, at(a->real), sizeof v);
        return std::to_string(v);
    }
    case zxSINGLE_CLASS: {
        float v;
        std::memcpy(&v, at(a->real), sizeof v);
        char buffer[64];
        // Formatting as float keeps the shortest form: a single 0.1 shows as 0.1, where widening
        // it to double first would give 0.10000000149011612.
        auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        text.assign(buffer, end);
        if (std::isinf(v)) text = v > 0 ? "Inf" : "-Inf";
        if (std::isnan(v)) text = "NaN";
        break;
    }
    default:
        text = numberText(elementAsDouble(a, i));
    }
    if (a->imag) {
        // A copy of the array whose real part is the imaginary block lets elementAsDouble read
        // that block with the same class and index.
        zxArray imagView = *a;
        imagView.real = a->imag;
        double im = elementAsDouble(&imagView, i);
        // The sign is written separately and the magnitude through fabs, so it cannot appear
        // twice: 3 and -2 give "3-2i". signbit catches negative zero, which is not less than 0,
        // and gives "3-0i".
        text += (im < 0 || (im == 0 && std::signbit(im)) ? "-" : "+") + numberText(std::fabs(im)) + "i";
    }
    return text;
}

// Reads the first fieldCount() slots, which is one element's worth, so callers check that the
// structure has exactly one element. A field never set has a null slot and shows as [].
std::string fieldLines(const zxArray* a) {
    std::string out;
    const dataBlockC& block = *a->real;
    for (std::size_t f = 0; f < block.fieldCount(); f++) {
        const zxArray* v = block.slots[f];
        out += "    " + block.fieldName(f) + ": " + (v ? valueText(v) : std::string("[]")) + "\n";
    }
    return out;
}

}  // namespace

std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string valueText(const zxArray* a) {
    zwSize n = elementCount(a->dims);
    // Text is handled before the empty test below, so an empty 0-by-0 text shows as '' and not as
    // [].
    if (a->classId == zxCHAR_CLASS) {
        if (a->dims.size() == 2 && a->dims[0] <= 1) return quote(arrayText(a));
        return shapeText(a, "char");
    }
    if (n == 0) return "[]";
    if (a->classId == zxSTRUCT_CLASS) return shapeText(a, "struct");
    if (a->classId == zxCELL_CLASS) {
        if (a->dims.size() > 2 || a->dims[0] != 1) return shapeText(a, "cell");
        std::string out = "{";
        for (zwSize i = 0; i < n; i++) {
            const zxArray* v = a->real->slots[i];
            out += (i ? " " : "") + (v ? valueText(v) : std::string("[]"));
        }
        return out + "}";
    }
    if (!isNumericClass(a->classId) && a->classId != zxLOGICAL_CLASS) return shapeText(a, "unknown");
    if (n == 1) return elementText(a, 0);
    if (a->dims.size() > 2) return shapeText(a, "array");
    std::string out = "[";
    zwSize rows = a->dims[0], cols = a->dims[1];
    for (zwSize r = 0; r < rows; r++) {
        if (r) out += "; ";
        // Elements lie column by column but are shown row by row: in a 2-by-3 matrix, r = 1, c = 2
        // reads index 2 * 2 + 1 = 5, the last one.
        for (zwSize c = 0; c < cols; c++) out += (c ? " " : "") + elementText(a, c * rows + r);
    }
    return out + "]";
}

std::string displayText(const std::string& name, const zxArray* a) {
    if (a->classId == zxSTRUCT_CLASS && elementCount(a->dims) == 1) return name + " = \n" + fieldLines(a);
    return name + " = " + valueText(a) + "\n";
}

std::string dispText(const zxArray* a) {
    if (a->classId == zxSTRUCT_CLASS && elementCount(a->dims) == 1) return fieldLines(a);
    // Empty values, empty text included, print nothing at all, not even a newline.
    if (elementCount(a->dims) == 0) return "";
    if (a->classId == zxCHAR_CLASS && a->dims.size() == 2 && a->dims[0] == 1) return arrayText(a) + "\n";
    return valueText(a) + "\n";
}

std::string argumentText(const zxArray* a) {
    // The wrapper tells an int64 5 from a double 5, which valueText shows alike; int64 arrays stay
    // unwrapped.
    if (a->classId == zxINT64_CLASS && elementCount(a->dims) == 1) return "int64(" + valueText(a) + ")";
    return valueText(a);
}

}  // namespace zelmar
