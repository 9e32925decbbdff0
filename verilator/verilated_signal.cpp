// verilatedSignalC: a signal of a Verilated model as the binding core reads and drives it.
#include "verilator/verilated_signal.h"

#include <vector>

#include "binding/logic_values.h"
#include "verilator/verilated_simulator.h"

namespace tresso::verilator {

// The storage record is looked up through the member signal, s being moved from already, so signal
// has to stay declared before storage in the class.
verilatedSignalC::verilatedSignalC(verilatedSimulatorC& sim, modelSignalC s, binding::signalKind kind,
                                   std::optional<modelSignalC> d)
    : simulator(sim), signal(std::move(s)), driver(std::move(d)), type(kind),
      storage(sim.storage(signal.storage().data(), signal.storage().size())) {
    // An array's elements are signals of their own, read and written one by one; an element's
    // driver is the same element of the array's driver.
    if (!signal.array())
        return;
    const std::vector<modelSignalC> own = signal.elements();
    const std::vector<modelSignalC> driven = driver ? driver->elements() : std::vector<modelSignalC>{};
    // The index into driven is not checked: a driver must have the signal's own dimensions, which
    // verilatedInstanceC::ports() ensures through storedAs(). An element is not an array itself,
    // so the recursion ends after one level.
    for (std::size_t i = 0; i < own.size(); ++i)
        items.push_back(std::make_unique<verilatedSignalC>(simulator, own[i], type,
                                                           driver ? std::optional(driven[i]) : std::nullopt));
}

// The pointers stay owned by this signal and are valid only while it lives. The list is empty for
// anything but an array.
std::vector<binding::signalC*> verilatedSignalC::elements() const {
    std::vector<binding::signalC*> list;
    for (const auto& item : items)
        list.push_back(item.get());
    return list;
}

const std::uint8_t* verilatedSignalC::from() const { return simulator.visible(storage); }

// A real counts as one value, although its storage is a 64-bit double.
int verilatedSignalC::width() const { return type == binding::signalKind::real ? 1 : signal.width(); }

void verilatedSignalC::readLogic(std::span<std::uint8_t> codes) const {
    signal.readBits(from(), codes);
    for (std::uint8_t& c : codes)
        c = c != 0 ? binding::code1 : binding::code0;
}

void verilatedSignalC::writeLogic(std::span<const std::uint8_t> codes) {
    std::vector<std::uint8_t> bits(codes.size());
    // The codes 1, H, X, 0 become the bits 1, 1, 0, 0.
    for (std::size_t i = 0; i < codes.size(); ++i)
        bits[i] = binding::levelOfCode(codes[i]) == binding::edgeLevel::one;
    target().writeBits(bits);
}

std::int64_t verilatedSignalC::readInteger() const {
    return static_cast<std::int64_t>(signal.readNumber(from()));
}

void verilatedSignalC::writeInteger(std::int64_t value) { target().writeNumber(static_cast<std::uint64_t>(value)); }

double verilatedSignalC::readReal() const { return signal.readReal(from()); }

void verilatedSignalC::writeReal(double value) { target().writeReal(value); }

// The lowest bit of the first stored byte is bit 0 of the value, so a vector holding 4'b0110 gives
// code0 and 4'b0111 gives code1. A real has no such level and gives codeX.
std::uint8_t verilatedSignalC::edgeCode() const {
    if (type == binding::signalKind::real)
        return binding::codeX;
    return (from()[0] & 1) != 0 ? binding::code1 : binding::code0;
}

}  // namespace tresso::verilator
