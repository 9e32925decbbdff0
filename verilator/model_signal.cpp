// modelSignalC: one signal of a Verilated model, reached through the model's symbol table.
#include "verilator/model_signal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <verilated.h>
#include <verilated_syms.h>

namespace tresso::verilator {

std::optional<modelSignalC> modelSignalC::find(VerilatedContext& context, const std::string& scope,
                                               const std::string& leaf, const std::string& name) {
    // The model's scopes are named from its own root: the instance fir_tb.model is TOP.fir_tb.model,
    // and the top-level ports sit in TOP.TOP.
    const VerilatedScope* found = context.scopeFind(("TOP." + scope).c_str());
    if (found == nullptr)
        return std::nullopt;
    const VerilatedVar* var = found->varFind(leaf.c_str());
    if (var == nullptr || var->isParam())
        return std::nullopt;
    // A top-level instance's port: the model's own port member, which eval() reads and writes.
    if (scope.find('.') == std::string::npos)
        if (const VerilatedScope* ports = context.scopeFind("TOP.TOP"))
            if (const VerilatedVar* port = ports->varFind(leaf.c_str()); port != nullptr && port->vldir() != VLVD_NODIR)
                var = port;
    return modelSignalC(var, name);
}

int modelSignalC::width() const { return var->packed().elements(); }

bool modelSignalC::vector() const { return var->dims() - var->udims() > 0; }

bool modelSignalC::array() const { return !element && var->udims() > 0; }

std::vector<std::int32_t> modelSignalC::arrayDims() const {
    std::vector<std::int32_t> dims;
    if (array())
        for (int d = 1; d <= var->udims(); ++d)
            dims.push_back(std::abs(var->left(d) - var->right(d)) + 1);
    return dims;
}

std::vector<modelSignalC> modelSignalC::elements() const {
    // The model keeps an array as nested arrays of its elements, each indexed from its lowest index:
    // the leftmost element of [3:0] is the last one stored.
    std::vector<modelSignalC> out;
    const std::vector<std::int32_t> dims = arrayDims();
    std::vector<std::int32_t> at(dims.size(), 0);  // positions from the left, per dimension
    std::size_t count = 1;
    for (std::int32_t n : dims)
        count *= std::size_t(n);
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t stored = 0;
        for (std::size_t d = 0; d < dims.size(); ++d) {
            const int dim = int(d) + 1;
            const bool ascending = var->left(dim) <= var->right(dim);
            stored = stored * std::size_t(dims[d]) + std::size_t(ascending ? at[d] : dims[d] - 1 - at[d]);
        }
        out.push_back(modelSignalC(var, name + "[" + std::to_string(k) + "]", offset + stored * var->entSize(), true));
        for (std::size_t d = dims.size(); d-- > 0;) {
            if (++at[d] < dims[d])
                break;
            at[d] = 0;
        }
    }
    return out;
}

bool modelSignalC::heldAsBits() const { return var->vltype() >= VLVT_UINT8 && var->vltype() <= VLVT_WDATA; }

std::uint8_t* modelSignalC::data() const { return static_cast<std::uint8_t*>(var->datap()) + offset; }

bool modelSignalC::storedAs(const modelSignalC& other) const {
    return var->vltype() == other.var->vltype() && width() == other.width() && var->entSize() == other.var->entSize() &&
           var->udims() == other.var->udims();
}

bool modelSignalC::holdsDouble() const { return var->vltype() == VLVT_UINT64; }

bool modelSignalC::markedReal() const { return var->isDpiCLayout() && var->vltype() == VLVT_UINT64; }

std::span<const std::uint8_t> modelSignalC::storage() const {
    return {data(), var->entSize()};
}

void modelSignalC::readBits(const std::uint8_t* from, std::span<std::uint8_t> out) const {
    // Every storage form keeps bit 0 (the rightmost) in the lowest bit of its first byte, little
    // endian: CData, SData, IData, QData and the 32-bit words of a wide value alike.
    const int n = width();
    for (int i = 0; i < n && std::size_t(i) < out.size(); ++i) {
        const int bit = n - 1 - i;
        out[std::size_t(i)] = (from[bit / 8] >> (bit % 8)) & 1;
    }
}

void modelSignalC::writeBits(std::span<const std::uint8_t> in) const {
    // The bits above the range stay zero: the model's code relies on it.
    const int n = width();
    std::uint8_t* bytes = data();
    std::memset(bytes, 0, var->entSize());
    for (int i = 0; i < n && std::size_t(i) < in.size(); ++i) {
        const int bit = n - 1 - i;
        if (in[std::size_t(i)] != 0)
            bytes[bit / 8] = std::uint8_t(bytes[bit / 8] | (1u << (bit % 8)));
    }
}

std::uint64_t modelSignalC::readNumber(const std::uint8_t* from) const {
    std::uint64_t value = 0;
    std::memcpy(&value, from, std::min<std::size_t>(8, var->entSize()));
    const int n = width();
    return n >= 64 ? value : value & ((std::uint64_t{1} << n) - 1);
}

void modelSignalC::writeNumber(std::uint64_t value) const {
    const int n = width();
    if (n < 64)
        value &= (std::uint64_t{1} << n) - 1;
    std::uint8_t* bytes = data();
    std::memset(bytes, 0, var->entSize());
    std::memcpy(bytes, &value, std::min<std::size_t>(8, var->entSize()));
}

double modelSignalC::readReal(const std::uint8_t* from) const {
    double value = 0;
    std::memcpy(&value, from, sizeof value);
    return value;
}

void modelSignalC::writeReal(double value) const { std::memcpy(data(), &value, sizeof value); }

}  // namespace tresso::verilator
