// portTypeC: the base of the seven HDL port types, with the steps they share.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "transport/message_codes.h"
#include "zelmar.h"

namespace vindar {

class channelC;

// A port's kind is the registration code that named its type (registerStdLogic and its siblings in
// transport/message_codes.h); its values travel in portValue messages.

// Bounds on what a definition from the wire may announce. They are far beyond any real design and
// keep a broken or hostile peer from making the server allocate memory that no bytes back.
inline constexpr std::uint32_t maxNameLength = 1u << 20;        // a path name or a label, in bytes
inline constexpr std::uint32_t maxValueBytes = 1u << 30;        // count x width of one port
inline constexpr std::int64_t maxEnumerationLiterals = 1 << 16;  // labels of one enumeration type

// An enumeration shows each element as a row of text as wide as its longest label, so one byte of
// value may stand for a megabyte of Zelmar memory: the rows of all enumeration ports of one
// connection together may take at most this much, counted as labelRowBytes before any is made.
inline constexpr std::uint64_t maxLabelRowBytes = 1ull << 28;  // 256 MiB
// What one row costs beside its characters (the array that holds them), as counted against the bound.
inline constexpr std::uint64_t labelRowOverhead = 128;

// One HDL port of a connected simulator, in its four forms: the definition read from the wire, the
// raw values exactly as they travel, the persistent host array that the called Zelmar function sees,
// and the description structure.
//
// Calling order, as the protocol layer uses a port:
//   readDefinition  once, right after construction, on the connection thread; answers the port id;
//   readValues      on the connection thread, for every value message with that id;
//   toHost          on Zelmar's thread, before each call of a function that reads the port; the first
//                   call makes the host array, later calls refresh that same array in place;
//   fromHost        on Zelmar's thread, after a call that returned a field for the port;
//   writeValueMessage after the call when changed() is set: on Zelmar's thread at the end of the
//                   call job, or on the connection thread when other calls wait for Zelmar's (the
//                   values it queues by reference leave with the connection thread's flush);
//   describe        on Zelmar's thread, when a function's port-information structure is built.
// The two threads never use a port at the same time (the connection thread waits for the call), so a
// port has no lock: the call hand-off orders them (clientC in protocol/, whose handOff checks it).
//
// Failures: conversion and definition failures are thrown as std::string with the message text;
// channel failures pass through unchanged; toHost before any values were received or stored throws
// dbg::assertionFailureC (see assertion_failure.h), which the caller on Zelmar's thread must catch.
//
// Shared copies: toHost of a scalar enumeration port changes the column count of its host array to
// the length of the current label (zxSetN). A shared-data copy of that array shares the characters
// but keeps its own dimensions, so a caller that keeps such a copy (the function's input structure)
// calls syncSharedCopy on it after every toHost; for every other port type that does nothing.
class portTypeC {
public:
    virtual ~portTypeC();
    portTypeC(const portTypeC&) = delete;
    portTypeC& operator=(const portTypeC&) = delete;

    // Reads the rest of the registration message (everything after the code byte) and answers the
    // port id. A definition beyond the bounds above throws a text and ends the connection.
    virtual std::int32_t readDefinition() = 0;

    // One block of count() x valueWidth() bytes from the channel into the values.
    void readValues();
    // Bytes of one block of values: count() x valueWidth().
    std::uint32_t valueBytes() const { return elements * width; }
    // Queues one complete value message (code 25, the id, the values) and clears changed(). The
    // values are copied into the channel's copy area after the code and id when they take at most
    // copyUpTo bytes, and go by reference otherwise (unchanged until the flush). A reply of
    // hundreds of small ports then leaves as one piece instead of two pieces a port, each of which
    // the send walks on its own.
    void writeValueMessage(std::int32_t id, std::uint32_t copyUpTo = 0);

    // Zelmar's thread only. Answers the port's persistent host array, owned by the port.
    virtual zxArray* toHost() = 0;
    // Zelmar's thread only. Gives a shared-data copy of the host array the array's current shape, so
    // that it shows the whole of the current value.
    void syncSharedCopy(zxArray* copy) const;
    // True for a type whose toHost may change its host array's shape (a scalar enumeration): only
    // then does a kept shared copy need syncSharedCopy.
    virtual bool reshapesHostArray() const { return false; }
    // Zelmar's thread only. Stores the values of a returned array and sets changed(); a failure
    // throws its text and leaves changed() as it was.
    virtual void fromHost(const zxArray* array) = 0;
    // Zelmar's thread only. A new 1-by-1 structure ("type" first, "size" last), owned by the caller
    // and not persistent.
    virtual zxArray* describe() const = 0;

    // Zelmar memory that the host array will take beyond a small multiple of the values, which the
    // bytes that back the values cannot bound: an enumeration's rows of label text. Known once the
    // definition is read; 0 for the types whose host arrays hold the values themselves.
    virtual std::uint64_t labelRowBytes() const { return 0; }

    std::int32_t kind() const { return portKind; }
    std::uint32_t valueWidth() const { return width; }
    // The path name as received, and its leaf: the field name of the port in Zelmar structures.
    const std::string& fullName() const { return pathName; }
    const std::string& name() const { return leafName; }
    // Whether a field name of a Zelmar structure names this port: Zelmar compares names as C texts,
    // so the leaf counts up to its first NUL byte. Cheaper than comparing std::string with a C text,
    // which measures the field name first.
    bool isFieldName(const char* field) const {
        const char* leaf = leafName.c_str();
        // Every byte of the leaf before fieldNameLength is nonzero, so a shorter field name stops
        // the loop at its own end and is never read beyond it.
        for (std::size_t i = 0; i < fieldNameLength; ++i)
            if (field[i] != leaf[i]) return false;
        return field[fieldNameLength] == '\0';
    }
    // Dimensions in host order (the wire's last dimension first), and their product.
    const std::vector<std::int32_t>& dims() const { return dimensions; }
    std::uint32_t count() const { return elements; }

    bool changed() const { return isChanged; }
    void clearChanged() { isChanged = false; }

    // The raw values, count() x valueWidth() bytes as on the wire; empty until first needed.
    bool hasValues() const { return valuesMade; }
    const std::vector<std::uint8_t>& rawValues() const { return values; }
    // The host array once toHost has made it, else null.
    zxArray* currentHostArray() const { return hostArray; }

protected:
    portTypeC(std::int32_t kind, std::uint32_t width, channelC& channel);

    // Shared steps of the definitions.
    void readName();
    void readDims();
    // A length-prefixed text of at most maxNameLength bytes; what names the text goes in failures.
    std::string readText(const char* what);

    // Values buffer: made zero-filled on first need.
    void makeValues();
    // Element count of a returned array against count(); fails with the system's text, else makes
    // the values buffer if there is none yet.
    void checkCount(const zxArray* array);
    // Throws dbg::assertionFailureC when there are no values yet.
    void requireValues() const;

    // What a character port type says when fromCharacters refuses an array, in its own words.
    struct characterTextsC {
        const char* cellElement;  // a cell element that is no quoted character such as '1'
        const char* scalarText;   // a scalar port given a text that is neither 1 nor '1'
        const char* arrayClass;   // an array that is neither a cell nor a character array
        const char* unknown;      // a character that the type has no value for
    };
    // The stored byte of each 8-bit character, or -1 where the type has none.
    using characterTableT = std::array<std::int16_t, 256>;
    // A bulk form of a type's table for a whole character array: false when some character has no
    // byte, and then the table says which.
    using bulkCodesT = bool (*)(const zxChar* from, std::uint8_t* to, std::size_t n);
    // fromHost of the types that store one byte per character (std_logic, character literals): a cell
    // of quoted characters, one per element; for a scalar port a character, bare or quoted; else a
    // character array of count() elements, converted straight from the host's codes into the values
    // through the table (a code above 255 is taken for '?', as the host narrows text). A character
    // the table does not know throws texts.unknown. Sets changed() once every element is stored.
    // bulk, when given, converts a character array in one go before the table is asked.
    void fromCharacters(const zxArray* array, const characterTableT& byteOf, bulkCodesT bulk,
                        const characterTextsC& texts);
    // The host array's dimension list (dims() widened).
    std::vector<zwSize> hostDims() const;
    // A 1-by-N double row holding dims(), for the "size" of a description.
    zxArray* sizeVector() const;
    // Keeps a newly made host array: persistent, and owned by this port.
    void keepHostArray(zxArray* array);
    // The host array of a type that shows every element in one array of dims(): made and kept on the
    // first call (a character array for zxCHAR_CLASS, else a real numeric one), the same array after.
    zxArray* shapedHostArray(zxClassID type);
    // toHost of a type whose raw values already are host elements of the given class (int32, double,
    // int64): the shaped host array holding a copy of them.
    zxArray* copyValuesToHost(zxClassID type);
    // A description structure with the given fields, "type" filled in.
    static zxArray* makeDescription(const std::vector<const char*>& fields, const char* type);

    channelC& channel;
    std::vector<std::uint8_t> values;
    bool valuesMade = false;
    bool isChanged = false;
    zxArray* hostArray = nullptr;
    // The data of the array that shapedHostArray made, found once with it. The port never replaces
    // that array and nothing moves its data (zxSetN keeps the block), so refreshing it at every call
    // needs no zx operation to find where to write.
    void* hostData = nullptr;

private:
    std::int32_t portKind;
    std::uint32_t width;
    std::string pathName;
    std::string leafName;
    std::size_t fieldNameLength = 0;  // of leafName up to its first NUL byte
    std::vector<std::int32_t> dimensions;
    std::uint32_t elements = 1;
};

// Text helpers shared by the conversions back from Zelmar.

// The text of a character array, one byte per element in element order, each 16-bit code narrowed
// as the host narrows text (codes above 255 become '?'). Empty for anything that is no character
// array, also for a null array. Unlike a C string it keeps embedded zero characters.
std::string arrayText(const zxArray* array);
// True for a text of exactly three characters whose first and third are apostrophes: '1'.
bool isQuotedChar(const std::string& text);
// The 16-bit host code of a wire byte: the byte read as unsigned, the inverse of the narrowing above.
inline zxChar hostChar(std::uint8_t byte) { return static_cast<zxChar>(byte); }
// What a value with no literal of its type shows as: the replacement character, which no wire byte
// widens to, so it never passes for a real literal.
inline constexpr zxChar unknownHostChar = 0xFFFD;

// Makes the port type that a registration code names, or null for a code with none (14, 15, and
// anything outside 10 to 18). timeAsInt64 is the client's time type, used by time ports only.
std::unique_ptr<portTypeC> makePortType(std::int32_t code, channelC& channel, bool timeAsInt64);

}  // namespace vindar
