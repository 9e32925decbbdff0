// portTypeC: the steps every port type shares, and the factory that picks a type by its code.
#include "porttypes/port_type.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "porttypes/array_disposal_list.h"
#include "porttypes/assertion_failure.h"
#include "porttypes/char_literal_port.h"
#include "porttypes/enum32_port.h"
#include "porttypes/enum8_port.h"
#include "porttypes/integer_port.h"
#include "porttypes/real_port.h"
#include "porttypes/std_logic_port.h"
#include "porttypes/time_port.h"
#include "transport/channel.h"
#include "transport/failure.h"

namespace vindar {

namespace {

// Bytes of a first value block are taken in pieces of this size, so that the buffer only grows as far
// as the bytes that actually arrived.
constexpr std::uint32_t readChunk = 1u << 20;

}  // namespace

portTypeC::portTypeC(std::int32_t kind, std::uint32_t width, channelC& channel)
    : channel(channel), portKind(kind), width(width) {}

// The host array may only be destroyed in Zelmar's thread, and a port may die on a connection thread:
// the array waits on the disposal list until the next call job drains it.
portTypeC::~portTypeC() {
    if (hostArray != nullptr)
        addToArrayDisposalList(hostArray);
}

std::string portTypeC::readText(const char* what) {
    const std::uint32_t length = channel.readUInt();
    if (length > maxNameLength)
        throw failure::protocolFaultC("Port definition error: a " + std::string(what) + " of " +
                                      std::to_string(length) + " bytes is longer than the " +
                                      std::to_string(maxNameLength) + " bytes allowed");
    // Read in pieces: a peer that announces a long text and stops sending costs us no more memory
    // than it sent.
    std::string text;
    while (text.size() < length) {
        const std::size_t part = std::min<std::size_t>(length - text.size(), readChunk);
        const std::size_t at = text.size();
        text.resize(at + part);
        channel.readBytes(text.data() + at, static_cast<std::uint32_t>(part));
    }
    return text;
}

void portTypeC::readName() {
    pathName = readText("path name");
    const std::size_t slash = pathName.rfind('/');
    leafName = slash == std::string::npos ? pathName : pathName.substr(slash + 1);
    fieldNameLength = std::strlen(leafName.c_str());
}

// The wire lists dimensions in HDL order; Zelmar's arrays are column-major, so the last HDL dimension
// (the fastest-moving one on the wire) becomes the first host dimension.
void portTypeC::readDims() {
    const std::uint16_t n = channel.readUShort();
    dimensions.assign(n, 0);
    if (n > 0)
        channel.readBytes(dimensions.data(), static_cast<std::uint32_t>(n * sizeof(std::int32_t)));
    std::reverse(dimensions.begin(), dimensions.end());

    bool empty = false;
    for (std::int32_t d : dimensions) {
        if (d < 0)
            throw failure::protocolFaultC("Port definition error: " + pathName + " has the negative dimension " +
                                          std::to_string(d));
        empty = empty || d == 0;
    }
    // Any zero dimension makes the port empty whatever the others say; otherwise the product is
    // bounded step by step, so it can never wrap.
    std::uint64_t product = empty ? 0 : 1;
    for (std::int32_t d : dimensions) {
        if (empty)
            break;
        product *= static_cast<std::uint64_t>(d);
        if (product > maxValueBytes / width)
            throw failure::protocolFaultC("Port definition error: " + pathName + " needs more than the " +
                                          std::to_string(maxValueBytes) + " bytes of values that a port may have");
    }
    elements = static_cast<std::uint32_t>(product);
}

void portTypeC::makeValues() {
    if (valuesMade)
        return;
    try {
        values.assign(static_cast<std::size_t>(elements) * width, 0);
    } catch (const std::bad_alloc&) {
        throw std::string("Fatal error - memory allocation failed");
    }
    valuesMade = true;
}

void portTypeC::readValues() {
    const std::uint32_t size = elements * width;
    if (valuesMade) {
        if (size > 0)
            channel.readHeld(values.data(), size);
        return;
    }
    // The first block decides the buffer's size; take it in pieces so that only bytes that arrived
    // are backed by memory, and keep nothing of a block that broke off.
    std::vector<std::uint8_t> block;
    try {
        while (block.size() < size) {
            const std::size_t part = std::min<std::size_t>(size - block.size(), readChunk);
            const std::size_t at = block.size();
            block.resize(at + part);
            channel.readBytes(block.data() + at, static_cast<std::uint32_t>(part));
        }
    } catch (const std::bad_alloc&) {
        throw std::string("Fatal error - memory allocation failed");
    }
    values = std::move(block);
    valuesMade = true;
}

void portTypeC::writeValueMessage(std::int32_t id, std::uint32_t copyUpTo) {
    makeValues();
    std::uint8_t head[1 + sizeof id] = {portValue};
    std::memcpy(head + 1, &id, sizeof id);
    const std::uint32_t size = elements * width;
    if (size <= copyUpTo) {
        channel.writeBytes(head, sizeof head, values.data(), size);
    } else {
        channel.writeBytes(head, sizeof head);
        channel.writeRef(values.data(), size);
    }
    isChanged = false;
}

void portTypeC::syncSharedCopy(zxArray* copy) const {
    if (hostArray == nullptr || copy == nullptr || zxIsCell(hostArray) || zxIsStruct(hostArray))
        return;
    if (zxGetN(copy) != zxGetN(hostArray))
        zxSetN(copy, zxGetN(hostArray));
}

// The buffer is made only once the returned array is known to fit: a port may announce up to
// maxValueBytes that the simulator never sends, and a function's wrong answer must not cost that much.
void portTypeC::checkCount(const zxArray* array) {
    if (zxGetNumberOfElements(array) != elements)
        throw std::string("Return Array is incompatible, total size is different");
    makeValues();
}

void portTypeC::requireValues() const {
    if (!valuesMade)
        throw dbg::assertionFailureC();
}

namespace {

std::uint8_t characterByte(const std::array<std::int16_t, 256>& byteOf, zxChar code, const char* unknown) {
    const std::int16_t b = byteOf[code > 255 ? static_cast<std::uint8_t>('?') : code];
    if (b < 0)
        throw std::string(unknown);
    return static_cast<std::uint8_t>(b);
}

}  // namespace

void portTypeC::fromCharacters(const zxArray* array, const characterTableT& byteOf, bulkCodesT bulk,
                               const characterTextsC& texts) {
    const zxClassID type = zxGetClassID(array);
    if (type == zxCELL_CLASS) {
        checkCount(array);
        for (std::uint32_t i = 0; i < count(); ++i) {
            const zxArray* cell = zxGetCell(array, i);
            // '1' as a three-character text, quotes and all.
            const zxChar* codes = cell != nullptr && zxGetClassID(cell) == zxCHAR_CLASS &&
                                          zxGetNumberOfElements(cell) == 3
                                      ? static_cast<const zxChar*>(zxGetData(cell))
                                      : nullptr;
            if (codes == nullptr || codes[0] != '\'' || codes[2] != '\'')
                throw std::string(texts.cellElement);
            values[i] = characterByte(byteOf, codes[1], texts.unknown);
        }
    } else if (type == zxCHAR_CLASS && count() == 1) {
        const zwSize n = zxGetNumberOfElements(array);
        const zxChar* codes = static_cast<const zxChar*>(zxGetData(array));
        zxChar c;
        if (n == 1)
            c = codes[0];
        else if (n == 3 && codes[0] == '\'' && codes[2] == '\'')
            c = codes[1];
        else
            throw std::string(texts.scalarText);
        makeValues();
        values[0] = characterByte(byteOf, c, texts.unknown);
    } else if (type == zxCHAR_CLASS) {
        checkCount(array);
        const zxChar* codes = static_cast<const zxChar*>(zxGetData(array));
        std::uint8_t* out = values.data();
        const std::uint32_t n = count();
        // The bulk form stops at the first refused character; the table then finds it and names it.
        for (std::uint32_t i = bulk != nullptr && bulk(codes, out, n) ? n : 0; i < n; ++i) {
            const zxChar code = codes[i];
            const std::int16_t b = byteOf[code > 255 ? static_cast<std::uint8_t>('?') : code];
            if (b < 0)
                throw std::string(texts.unknown);
            out[i] = static_cast<std::uint8_t>(b);
        }
    } else {
        throw std::string(texts.arrayClass);
    }
    isChanged = true;
}

std::vector<zwSize> portTypeC::hostDims() const {
    return std::vector<zwSize>(dimensions.begin(), dimensions.end());
}

zxArray* portTypeC::sizeVector() const {
    zxArray* size = zxCreateDoubleMatrix(1, dimensions.size(), zxREAL);
    double* data = static_cast<double*>(zxGetData(size));
    for (std::size_t i = 0; i < dimensions.size(); ++i)
        data[i] = dimensions[i];
    return size;
}

void portTypeC::keepHostArray(zxArray* array) {
    zexMakeArrayPersistent(array);
    hostArray = array;
}

zxArray* portTypeC::shapedHostArray(zxClassID type) {
    if (hostArray == nullptr) {
        const std::vector<zwSize> shape = hostDims();
        keepHostArray(type == zxCHAR_CLASS
                          ? zxCreateCharArray(shape.size(), shape.data())
                          : zxCreateNumericArray(shape.size(), shape.data(), type, zxREAL));
        hostData = zxGetData(hostArray);
    }
    return hostArray;
}

zxArray* portTypeC::copyValuesToHost(zxClassID type) {
    requireValues();
    zxArray* array = shapedHostArray(type);
    if (elements > 0)
        std::memcpy(hostData, values.data(), values.size());
    return array;
}

zxArray* portTypeC::makeDescription(const std::vector<const char*>& fields, const char* type) {
    std::vector<const char*> names(fields);
    zxArray* description =
        zxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    zxSetFieldByNumber(description, 0, 0, zxCreateString(type));
    return description;
}

std::string arrayText(const zxArray* array) {
    if (array == nullptr || zxGetClassID(array) != zxCHAR_CLASS)
        return {};
    const zwSize n = zxGetNumberOfElements(array);
    const zxChar* codes = static_cast<const zxChar*>(zxGetData(array));
    std::string text(n, '\0');
    for (zwSize i = 0; i < n; ++i)
        text[i] = codes[i] > 255 ? '?' : static_cast<char>(static_cast<std::uint8_t>(codes[i]));
    return text;
}

bool isQuotedChar(const std::string& text) {
    return text.size() == 3 && text[0] == '\'' && text[2] == '\'';
}

std::unique_ptr<portTypeC> makePortType(std::int32_t code, channelC& channel, bool timeAsInt64) {
    switch (code) {
    case registerEnum8: return std::make_unique<enum8PortC>(channel);
    case registerEnum32: return std::make_unique<enum32PortC>(channel);
    case registerReal: return std::make_unique<realPortC>(channel);
    case registerInteger: return std::make_unique<integerPortC>(channel);
    case registerTime: return std::make_unique<timePortC>(channel, timeAsInt64);
    case registerStdLogic: return std::make_unique<stdLogicPortC>(channel);
    case registerCharLiteral: return std::make_unique<charLiteralPortC>(channel);
    default: return nullptr;
    }
}

}  // namespace vindar
