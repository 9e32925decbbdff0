// modelSignalC: one signal of a Verilated model, reached through the model's symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class VerilatedContext;
class VerilatedVar;

namespace tresso::verilator {

// The model keeps every signal that --public-flat-rw makes public in its symbol table: where its
// value lives, how it is stored and its packed range. Reading and writing go straight to that
// storage, which is where the model's own code reads and writes it, so a write is seen by the next
// eval(). Values are 2-state: a bit is 0 or 1.
class modelSignalC {
public:
    // The signal leaf in the scope with this model name (fir_tb.model, see scopeName()), called name
    // in messages. A top-level port (fir_tb.clk) is the model's port itself, where the caller of
    // eval() sets inputs and finds outputs; the instance's own copy inside would be overwritten from
    // it. nullopt when there is none.
    static std::optional<modelSignalC> find(VerilatedContext& context, const std::string& scope,
                                            const std::string& leaf, const std::string& name);

    const std::string& fullName() const { return name; }
    // Bits of the packed range (1 for a scalar); whether it was declared with a range; whether it is
    // an unpacked array (an element of one is not).
    int width() const;
    bool vector() const;
    bool array() const;
    // An unpacked array's dimensions, outermost first, and its elements, leftmost first (m[0] first
    // for [0:3], m[3] first for [3:0]).
    std::vector<std::int32_t> arrayDims() const;
    std::vector<modelSignalC> elements() const;
    // Whether its value is bits the binding can read and write: not a string, or a value the model
    // keeps behind a pointer.
    bool heldAsBits() const;
    // The symbol table files a real under 64 bits: only the declaration tells it from a 64-bit vector.
    // Whether the storage could hold a double, and whether the table marks it as one (the top's
    // real ports only).
    bool holdsDouble() const;
    // Whether other is stored as this one is (type, width, unpacked dimensions), so that a value of
    // one can be written into the other.
    bool storedAs(const modelSignalC& other) const;
    bool markedReal() const;

    // The raw storage, to tell whether the value changed between two moments. The reads below take
    // the storage to read from: this one, or a copy of it made earlier.
    std::span<const std::uint8_t> storage() const;

    // The bits, leftmost first, each 0 or 1.
    void readBits(const std::uint8_t* from, std::span<std::uint8_t> bits) const;
    void writeBits(std::span<const std::uint8_t> bits) const;
    // The low 64 bits as a number; a write fills the rest with zeros.
    std::uint64_t readNumber(const std::uint8_t* from) const;
    void writeNumber(std::uint64_t value) const;
    double readReal(const std::uint8_t* from) const;
    void writeReal(double value) const;

private:
    modelSignalC(const VerilatedVar* var, std::string name, std::size_t offset = 0, bool element = false)
        : var(var), name(std::move(name)), offset(offset), element(element) {}
    std::uint8_t* data() const;

    const VerilatedVar* var;
    std::string name;
    std::size_t offset;  // of an array's element, in bytes from the array's start
    bool element;
};

}  // namespace tresso::verilator
