// enumPortC: labels of an enumeration type, and its conversions to and from Zelmar texts.
#include "porttypes/enum_port.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "transport/failure.h"

namespace vindar {

enumPortC::enumPortC(std::int32_t kind, std::uint32_t width, channelC& channel)
    : portTypeC(kind, width, channel) {}

void enumPortC::readLabels(std::int32_t lowIndex, std::int32_t highIndex) {
    low = lowIndex;
    high = highIndex;
    const std::int64_t announced =
        high >= low ? static_cast<std::int64_t>(high) - static_cast<std::int64_t>(low) + 1 : 0;
    if (announced > maxEnumerationLiterals)
        throw failure::protocolFaultC("Enum definition error: " + fullName() + " announces " +
                                      std::to_string(announced) + " labels, more than the " +
                                      std::to_string(maxEnumerationLiterals) + " a type may have");
    // Running out of memory here is a failure of this connection, not of the server: it ends the
    // connection like any other text.
    try {
        for (std::int64_t i = low; i <= high; ++i) {
            std::string label = readText("label");
            const auto index = static_cast<std::int32_t>(i);
            // A label given twice keeps the index of its first occurrence.
            literalToIndex.emplace(label, index);
            widest = std::max(widest, label.size());
            indexToLiteral.emplace(index, std::move(label));
        }
    } catch (const std::bad_alloc&) {
        throw std::string("Fatal error - memory allocation failed");
    }
}

std::int32_t enumPortC::indexAt(std::uint32_t element) const {
    if (valueWidth() == 1)
        return values[element];
    std::int32_t index;
    std::memcpy(&index, values.data() + 4 * element, 4);
    return index;
}

void enumPortC::storeIndex(std::uint32_t element, std::int32_t index) {
    if (valueWidth() == 1) {
        values[element] = static_cast<std::uint8_t>(index);
        return;
    }
    std::memcpy(values.data() + 4 * element, &index, 4);
}

// Writes the label's characters into the front of a row made as wide as the longest label and
// narrows the row to the label. An index without a label never comes from a simulator; it shows as
// an empty row, which no conversion back accepts.
void enumPortC::showLabel(zxArray* row, std::int32_t index) const {
    const auto found = indexToLiteral.find(index);
    if (found == indexToLiteral.end()) {
        zxSetN(row, 0);
        return;
    }
    const std::string& label = found->second;
    zxChar* chars = static_cast<zxChar*>(zxGetData(row));
    for (std::size_t i = 0; i < label.size(); ++i)
        chars[i] = hostChar(static_cast<std::uint8_t>(label[i]));
    zxSetN(row, label.size());
}

std::uint64_t enumPortC::labelRowBytes() const {
    const std::uint64_t rows = count() == 1 ? 1 : count();
    return rows * (labelRowOverhead + sizeof(zxChar) * static_cast<std::uint64_t>(widest));
}

zxArray* enumPortC::toHost() {
    requireValues();
    const bool scalar = count() == 1;
    if (hostArray == nullptr) {
        if (scalar) {
            keepHostArray(zxCreateNumericMatrix(1, widest, zxCHAR_CLASS, zxREAL));
        } else {
            const std::vector<zwSize> shape = hostDims();
            keepHostArray(zxCreateCellArray(shape.size(), shape.data()));
            for (std::uint32_t i = 0; i < count(); ++i)
                zxSetCell(hostArray, i, zxCreateNumericMatrix(1, widest, zxCHAR_CLASS, zxREAL));
        }
    }
    if (scalar)
        showLabel(hostArray, indexAt(0));
    else
        for (std::uint32_t i = 0; i < count(); ++i)
            showLabel(zxGetCell(hostArray, i), indexAt(i));
    return hostArray;
}

// Labels compare exactly, with no folding of case and no trimming.
std::int32_t enumPortC::lookUp(const std::string& label) const {
    const auto found = literalToIndex.find(label);
    if (found == literalToIndex.end())
        throw "Enum conversion error: " + label + " does not match available enumerations\n";
    // A one-byte definition may announce a label for index 256, which no byte can carry: storing
    // its low 8 bits would drive the label of index 0 instead, so it is refused.
    if (valueWidth() == 1 && (found->second < 0 || found->second > 255))
        throw "Enum conversion error: " + label + " has the index " +
            std::to_string(found->second) + ", which a one-byte enumeration cannot carry\n";
    return found->second;
}

void enumPortC::fromHost(const zxArray* array) {
    const zxClassID type = zxGetClassID(array);
    if (type == zxCELL_CLASS) {
        checkCount(array);
        for (std::uint32_t i = 0; i < count(); ++i) {
            const std::string text = arrayText(zxGetCell(array, i));
            if (text.empty())
                throw std::string("Enum conversion error: Cell elements must be strings of labels");
            storeIndex(i, lookUp(text));
        }
    } else if (type == zxCHAR_CLASS) {
        if (count() != 1)
            throw std::string("Enum conversion error: Enum Arrays requires a cell array of labels");
        const std::string text = arrayText(array);
        if (text.empty())
            throw std::string("Enum conversion error: must be strings of labels");
        makeValues();
        storeIndex(0, lookUp(text));
    } else {
        throw std::string(
            "Enum conversion error: Must be cell array of labels (or string for scalars)");
    }
    isChanged = true;
}

zxArray* enumPortC::describe() const {
    zxArray* description = makeDescription({"type", "label", "size"}, "enum");
    zxArray* label = zxCreateCellMatrix(1, indexToLiteral.size());
    zwSize cell = 0;
    for (const auto& entry : indexToLiteral)
        zxSetCell(label, cell++, zxCreateString(entry.second.c_str()));
    zxSetFieldByNumber(description, 0, 1, label);
    zxSetFieldByNumber(description, 0, 2, sizeVector());
    return description;
}

}  // namespace vindar
