// The foreign subprograms of the VHDL package tresso.zelmar: GHDL calls them by these names.
#include <cstdint>
#include <span>
#include <string>

#include "ghdl/ghdl_layer.h"

namespace {

using tresso::ghdl::bridgedPortC;
using tresso::ghdl::ghdlLayerC;

// How GHDL hands an unconstrained array to a foreign subprogram: a pointer to the elements and one
// to the bounds.
struct ghdlBoundsC {
    // These fields overlay memory that GHDL lays out, so their order and widths must stay as they
    // are. For (7 downto 0) left is 7, right is 0 and length is 8.
    std::int32_t left;
    std::int32_t right;
    std::int32_t direction;
    std::int32_t length;
};
struct ghdlArrayC {
    void* base;
    const ghdlBoundsC* bounds;
};

// Null pointers and a length of zero or less all count as empty, so callers test this result
// before they touch base.
std::size_t lengthOf(const ghdlArrayC* a) {
    return a != nullptr && a->bounds != nullptr && a->bounds->length > 0 ? std::size_t(a->bounds->length) : 0;
}

std::string textOf(const ghdlArrayC* a) {
    const std::size_t n = lengthOf(a);
    // A VHDL string has no terminating zero, so the length bounds the copy. The layer can keep the
    // copy after the call returns.
    return n != 0 ? std::string(static_cast<const char*>(a->base), n) : std::string();
}

// The elements of an array of a scalar type: one byte each for bits, booleans, characters and
// std_logic, four for integers, eight for reals.
template <typename elementT>
std::span<elementT> elementsOf(const ghdlArrayC* a) {
    // The span views the caller's memory without copying: the take functions write their results
    // straight through it. The cast checks nothing, so elementT must have the array's own element
    // size.
    const std::size_t n = lengthOf(a);
    return n != 0 ? std::span<elementT>(static_cast<elementT*>(a->base), n) : std::span<elementT>();
}

std::span<std::uint8_t> bytesOf(const ghdlArrayC* a) { return elementsOf<std::uint8_t>(a); }

// A handle from the package's own bridges always names a port; one that does not changes nothing.
bridgedPortC* portOf(std::int32_t handle) { return ghdlLayerC::instance().port(handle); }

}  // namespace

// C linkage keeps the names unmangled, so that GHDL finds them as the package spells them.
#define TRESSO_FOREIGN extern "C" __attribute__((visibility("default")))

// The first binding gets link 0x5A3C0000 and the second 0x5A3C0001; a full table gives -1.
TRESSO_FOREIGN std::int32_t tresso_bind(const ghdlArrayC* instance, const ghdlArrayC* function,
                                        const ghdlArrayC* options, std::int32_t component) {
    return ghdlLayerC::instance().bind(textOf(instance), textOf(function),
                                       component != 0 ? tresso::binding::bindingC::role::component
                                                      : tresso::binding::bindingC::role::testBench,
                                       textOf(options));
}

TRESSO_FOREIGN void tresso_unbind(std::int32_t link) { ghdlLayerC::instance().unbind(link); }

TRESSO_FOREIGN std::int32_t tresso_port(std::int32_t link, const ghdlArrayC* name, std::int32_t kind,
                                        std::int32_t way, std::int32_t outer, std::int32_t dims, std::int32_t left,
                                        std::int32_t right, std::int32_t inner) {
    // The order changes here: addPort wants dims before outer, and inner before the bounds. All of
    // them are 32-bit integers, so the compiler would not notice a swap. Kind 5 with way 2
    // registers an enumeration that the function drives.
    return ghdlLayerC::instance().addPort(link, textOf(name), static_cast<tresso::ghdl::vhdlKind>(kind),
                                          static_cast<tresso::ghdl::bridgeWay>(way), dims, outer, inner, left, right);
}

// May come before the port's own bridge: the layer stores the label and matches it by port name at
// the start.
TRESSO_FOREIGN void tresso_label(std::int32_t link, const ghdlArrayC* name, std::int32_t position,
                                 const ghdlArrayC* label) {
    ghdlLayerC::instance().addLabel(link, textOf(name), position, textOf(label));
}

TRESSO_FOREIGN std::int32_t tresso_exit_code() { return ghdlLayerC::instance().exitCode(); }

TRESSO_FOREIGN void tresso_put_codes(std::int32_t port, const ghdlArrayC* codes) {
    if (bridgedPortC* p = portOf(port))
        p->putCodes(bytesOf(codes));
}

// Bits share the byte path of tresso_put_codes, but '1' is byte 1 in a bit and 3 in std_ulogic;
// the kind given at registration tells which coding applies.
TRESSO_FOREIGN void tresso_put_bits(std::int32_t port, const ghdlArrayC* bits) {
    if (bridgedPortC* p = portOf(port))
        p->putCodes(bytesOf(bits));
}

TRESSO_FOREIGN void tresso_put_integer(std::int32_t port, std::int32_t value) {
    if (bridgedPortC* p = portOf(port))
        p->putInteger(value);
}

TRESSO_FOREIGN void tresso_put_real(std::int32_t port, double value) {
    if (bridgedPortC* p = portOf(port))
        p->putReal(value);
}

// Shares putInteger with the integers, which are widened to 64 bits; a time needs that full width.
TRESSO_FOREIGN void tresso_put_time(std::int32_t port, std::int64_t value) {
    if (bridgedPortC* p = portOf(port))
        p->putInteger(value);
}

TRESSO_FOREIGN void tresso_put_integers(std::int32_t port, const ghdlArrayC* values) {
    if (bridgedPortC* p = portOf(port))
        p->putIntegers(elementsOf<const std::int32_t>(values));
}

TRESSO_FOREIGN void tresso_put_reals(std::int32_t port, const ghdlArrayC* values) {
    if (bridgedPortC* p = portOf(port))
        p->putReals(elementsOf<const double>(values));
}

// Asking leaves the value waiting; a take clears it. Ask first, since a take's 0 can also mean an
// unknown handle.
TRESSO_FOREIGN std::int32_t tresso_pending(std::int32_t port) {
    bridgedPortC* p = portOf(port);
    return p != nullptr && p->pending() ? 1 : 0;
}

// Fills the caller's array in place, as far as it reaches; an unknown handle leaves it untouched.
TRESSO_FOREIGN void tresso_take_codes(std::int32_t port, const ghdlArrayC* codes) {
    if (bridgedPortC* p = portOf(port))
        p->takeCodes(bytesOf(codes));
}

TRESSO_FOREIGN void tresso_take_bits(std::int32_t port, const ghdlArrayC* bits) {
    if (bridgedPortC* p = portOf(port))
        p->takeCodes(bytesOf(bits));
}

TRESSO_FOREIGN std::int32_t tresso_take_integer(std::int32_t port) {
    bridgedPortC* p = portOf(port);
    // Keeps the low 32 bits of the port's 64-bit number; tresso_take_time returns all of it.
    return p != nullptr ? static_cast<std::int32_t>(p->takeInteger()) : 0;
}

TRESSO_FOREIGN double tresso_take_real(std::int32_t port) {
    bridgedPortC* p = portOf(port);
    return p != nullptr ? p->takeReal() : 0.0;
}

TRESSO_FOREIGN std::int64_t tresso_take_time(std::int32_t port) {
    bridgedPortC* p = portOf(port);
    return p != nullptr ? p->takeInteger() : 0;
}

// The element type is not const here, unlike in tresso_put_integers, because the port writes into
// the array.
TRESSO_FOREIGN void tresso_take_integers(std::int32_t port, const ghdlArrayC* values) {
    if (bridgedPortC* p = portOf(port))
        p->takeIntegers(elementsOf<std::int32_t>(values));
}

TRESSO_FOREIGN void tresso_take_reals(std::int32_t port, const ghdlArrayC* values) {
    if (bridgedPortC* p = portOf(port))
        p->takeReals(elementsOf<double>(values));
}
