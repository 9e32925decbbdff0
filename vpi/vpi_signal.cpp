// vpiSignalC: a net or variable of an Icarus design, read and written through VPI.
#include "vpi/vpi_signal.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "binding/logic_values.h"
#include "vpi/icarus_simulator.h"

namespace tresso::vpi {

using binding::signalKind;

std::string copyString(PLI_INT32 property, vpiHandle handle) {
    const char* text = vpi_get_str(property, handle);
    return text != nullptr ? text : "";
}

std::unique_ptr<vpiSignalC> vpiSignalC::of(vpiHandle handle) {
    if (handle == nullptr)
        return nullptr;
    signalKind kind;
    switch (vpi_get(vpiType, handle)) {
        case vpiNet:
        case vpiReg:
            kind = signalKind::logic;
            break;
        // SystemVerilog's 2-state types read 0 and 1 and take 0 for x and z; byte, shortint and
        // longint are carried as the vectors they are, a packed struct is a plain vector already.
        case vpiMemoryWord:
        case vpiBitVar:
        case vpiByteVar:
        case vpiShortIntVar:
        case vpiLongIntVar:
            kind = signalKind::logic;
            break;
        case vpiIntegerVar:
        case vpiIntVar:
            kind = signalKind::integer;
            break;
        case vpiTimeVar:
            kind = signalKind::time;
            break;
        case vpiRealVar:
            kind = signalKind::real;
            break;
        default:
            return nullptr;
    }
    const int type = vpi_get(vpiType, handle);
    const bool twoState = type == vpiBitVar || type == vpiByteVar || type == vpiShortIntVar || type == vpiLongIntVar;
    const int width = kind == signalKind::real ? 1 : vpi_get(vpiSize, handle);
    // A memory's word does not say whether it was declared with a range; one of several bits was.
    const bool vector = kind == signalKind::logic &&
                        (vpi_get(vpiVector, handle) != 0 || (type == vpiMemoryWord && width > 1));
    return std::unique_ptr<vpiSignalC>(new vpiSignalC(handle, kind, width, vector, twoState));
}

vpiArrayC::vpiArrayC(const std::string& port, vpiHandle handle) {
    auto bound = [&](PLI_INT32 which) {
        s_vpi_value value{};
        value.format = vpiIntVal;
        vpiHandle range = vpi_handle(which, handle);
        if (range == nullptr)
            throw "port " + port + " is an unpacked array without a range the binding can read";
        vpi_get_value(range, &value);
        return value.value.integer;
    };
    const int left = bound(vpiLeftRange), right = bound(vpiRightRange);
    const int count = vpi_get(vpiSize, handle);
    // An array of more than one unpacked dimension shows as one long array under a single range.
    if (count != std::abs(left - right) + 1)
        throw "port " + port + " is an unpacked array of more than one dimension, which the binding cannot carry";
    const int step = left <= right ? 1 : -1;
    for (int index = left;; index += step) {
        auto element = vpiSignalC::of(vpi_handle_by_index(handle, index));
        if (element == nullptr)
            throw "port " + port + " is an unpacked array of elements the binding cannot carry";
        if (!items.empty() && (element->kind() != items.front()->kind() || element->width() != items.front()->width()))
            throw "port " + port + " is an unpacked array whose elements differ";
        items.push_back(std::move(element));
        if (index == right)
            break;
    }
}

std::vector<binding::signalC*> vpiArrayC::elements() const {
    std::vector<binding::signalC*> list;
    for (const auto& item : items)
        list.push_back(item.get());
    return list;
}

void vpiSignalC::readLogic(std::span<std::uint8_t> codes) const {
    s_vpi_value value{};
    value.format = vpiVectorVal;
    vpi_get_value(signal, &value);
    // Element 0 is the leftmost bit, the vector value's bit 0 the rightmost.
    for (int i = 0; i < size; ++i) {
        const int bit = size - 1 - i;
        const s_vpi_vecval& word = value.value.vector[bit / 32];
        codes[std::size_t(i)] = binding::codeOfBit({(word.aval >> (bit % 32)) & 1, (word.bval >> (bit % 32)) & 1});
    }
}

// Icarus replaces a net's value outright when it is written, whatever its other drivers give, so a
// value of Z would not give the net back to them. A force leaves what the drivers give in place
// underneath, and a release shows it again at once: so the net is released to learn what the other
// drivers give, then forced to that resolved with the binding's own value, whenever either changes.
// A change of the other drivers while the net is forced is reported once the force is renewed, and
// a change that the forced value already shows may not be reported at all; the resolved value is
// right either way, and the next write or change reads the drivers afresh.
struct vpiSignalC::driverC {
    std::vector<s_vpi_vecval> ours;  // the binding's value
    binding::callbackPtr watch;      // the net's changes, which come from the other drivers
    bool resolving = false;          // the net changes by our own release and force
};

namespace {

// The binding's value ours, a strong driver, with the other drivers' value others on a wire, bit by
// bit: z gives way to the other, the stronger drive wins, two values of one strength that differ
// make x.
// weaker and stronger: the bits that the other drivers drive weaker than strong (a pull-up, a weak
// driver) and with supply strength.
std::vector<s_vpi_vecval> resolved(const std::vector<s_vpi_vecval>& others, const std::vector<s_vpi_vecval>& ours,
                                   const std::vector<std::uint32_t>& weaker, const std::vector<std::uint32_t>& stronger) {
    std::vector<s_vpi_vecval> out(others.size());
    for (std::size_t w = 0; w < others.size(); ++w) {
        const std::uint32_t oa = std::uint32_t(others[w].aval), ob = std::uint32_t(others[w].bval);
        const std::uint32_t ua = std::uint32_t(ours[w].aval), ub = std::uint32_t(ours[w].bval);
        const std::uint32_t uz = ~ua & ub, oz = ~oa & ob;
        // Where ours gives way (z, or weaker than the others) take theirs; else ours.
        const std::uint32_t theirs = uz | (stronger[w] & ~oz);
        const std::uint32_t mine = ~theirs & (oz | weaker[w]);
        const std::uint32_t conflict = ((oa ^ ua) | (ob ^ ub)) & ~theirs & ~mine;
        out[w].aval = PLI_INT32((oa & theirs) | (ua & ~theirs) | conflict);
        out[w].bval = PLI_INT32((ob & theirs) | (ub & ~theirs) | conflict);
    }
    return out;
}

bool allZ(const std::vector<s_vpi_vecval>& words, int size) {
    for (std::size_t w = 0; w < words.size(); ++w) {
        const int bits = size - int(w) * 32;
        const std::uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
        if (((~std::uint32_t(words[w].aval) & std::uint32_t(words[w].bval)) & mask) != mask)
            return false;
    }
    return true;
}

bool sameWords(const std::vector<s_vpi_vecval>& a, const std::vector<s_vpi_vecval>& b, int size) {
    for (std::size_t w = 0; w < a.size(); ++w) {
        const int bits = size - int(w) * 32;
        const std::uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
        if (((std::uint32_t(a[w].aval) ^ std::uint32_t(b[w].aval)) & mask) != 0 ||
            ((std::uint32_t(a[w].bval) ^ std::uint32_t(b[w].bval)) & mask) != 0)
            return false;
    }
    return true;
}

}  // namespace

vpiSignalC::vpiSignalC(vpiHandle h, signalKind k, int width, bool isVector, bool twoState)
    : signal(h), type(k), size(width), vector(isVector), twoLevels(twoState) {}

vpiSignalC::~vpiSignalC() = default;

std::vector<s_vpi_vecval> vpiSignalC::readWords() const {
    s_vpi_value value{};
    value.format = vpiVectorVal;
    vpi_get_value(signal, &value);
    return std::vector<s_vpi_vecval>(value.value.vector, value.value.vector + (size + 31) / 32);
}

void vpiSignalC::putWords(std::vector<s_vpi_vecval>& words, PLI_INT32 flags) {
    s_vpi_value value{};
    value.format = vpiVectorVal;
    value.value.vector = words.data();
    vpi_put_value(signal, &value, nullptr, flags);
}

void vpiSignalC::driveAsOneOfMany() {
    if (driver == nullptr && type == signalKind::logic)
        driver = std::make_unique<driverC>();
}

void vpiSignalC::writeLogic(std::span<const std::uint8_t> codes) {
    std::vector<s_vpi_vecval> words(std::size_t((size + 31) / 32), s_vpi_vecval{0, 0});
    for (int i = 0; i < size; ++i) {
        const int bit = size - 1 - i;
        std::uint8_t code = codes[std::size_t(i)];
        // A 2-state variable holds what a 2-state simulator makes of the value: 1 for 1 and H, else 0.
        if (twoLevels)
            code = binding::levelOfCode(code) == binding::edgeLevel::one ? binding::code1 : binding::code0;
        const binding::fourStateBitC b = binding::bitOfCode(code);
        words[std::size_t(bit / 32)].aval |= PLI_INT32(std::uint32_t(b.aval) << (bit % 32));
        words[std::size_t(bit / 32)].bval |= PLI_INT32(std::uint32_t(b.bval) << (bit % 32));
    }
    if (driver == nullptr) {
        // At once: the value is applied in the step of the call that gave it.
        putWords(words, vpiNoDelay);
        return;
    }
    if (driver->watch == nullptr)
        driver->watch = watchSignal(
            signal,
            [this] {
                if (!driver->resolving)
                    resolveWithOthers();
            },
            false);
    else if (sameWords(words, driver->ours, size))
        return;  // the same driver again changes nothing
    driver->ours = std::move(words);
    resolveWithOthers();
}

void vpiSignalC::stopDriving() {
    if (driver == nullptr || driver->watch == nullptr)
        return;
    driver->watch.reset();
    std::vector<s_vpi_vecval> now = readWords();
    putWords(now, vpiReleaseFlag);
    driver.reset();
}

void vpiSignalC::checkDrivenInput() const {
    if (type != signalKind::logic || vpi_get(vpiType, signal) != vpiNet)
        return;
    // The compiler takes a net that nothing drives for a constant z and folds it into the logic that
    // reads it: a sum or a wider copy of an open input is built from z, and no value written into the
    // net later reaches it. Such a net shows no drive at all, on any bit.
    s_vpi_value value{};
    value.format = vpiStrengthVal;
    vpi_get_value(signal, &value);
    for (int bit = 0; bit < size; ++bit) {
        const s_vpi_strengthval& s = value.value.strength[bit];
        if (s.logic != vpiZ || s.s0 != vpiHiZ || s.s1 != vpiHiZ)
            return;
    }
    throw "input " + copyString(vpiFullName, signal) +
        " is left open: Icarus compiles an input that nothing drives as a constant, so the logic inside would "
        "never see what the function drives; connect it to a reg of the test bench";
}

void vpiSignalC::othersStrengths(std::vector<std::uint32_t>& weaker, std::vector<std::uint32_t>& stronger) const {
    // The net released shows what the other drivers give, with their strengths, one entry per bit
    // from the rightmost.
    s_vpi_value value{};
    value.format = vpiStrengthVal;
    vpi_get_value(signal, &value);
    weaker.assign(std::size_t((size + 31) / 32), 0);
    stronger.assign(weaker.size(), 0);
    for (int bit = 0; bit < size; ++bit) {
        const s_vpi_strengthval& s = value.value.strength[bit];
        const PLI_INT32 drive = s.logic == vpi0 ? s.s0 : s.logic == vpi1 ? s.s1 : std::max(s.s0, s.s1);
        const std::uint32_t mask = 1u << (bit % 32);
        if (drive < vpiStrongDrive)
            weaker[std::size_t(bit / 32)] |= mask;
        else if (drive > vpiStrongDrive)
            stronger[std::size_t(bit / 32)] |= mask;
    }
}

void vpiSignalC::resolveWithOthers() {
    std::vector<s_vpi_vecval> before = readWords();
    holdChanges();
    driver->resolving = true;
    putWords(before, vpiReleaseFlag);
    if (!allZ(driver->ours, size)) {
        const std::vector<s_vpi_vecval> others = readWords();
        std::vector<std::uint32_t> weaker, stronger;
        othersStrengths(weaker, stronger);
        std::vector<s_vpi_vecval> value = resolved(others, driver->ours, weaker, stronger);
        if (!sameWords(value, others, size))
            putWords(value, vpiForceFlag);
    }
    driver->resolving = false;
    deliverChanges(!sameWords(before, readWords(), size));
}

std::int64_t vpiSignalC::readInteger() const {
    // As bits, so that an unknown or floating bit reads as 0 whatever the signal is; the time value
    // forms would abort this simulator on a signal.
    s_vpi_value value{};
    value.format = vpiVectorVal;
    vpi_get_value(signal, &value);
    const s_vpi_vecval* words = value.value.vector;
    std::uint64_t v = std::uint32_t(words[0].aval & ~words[0].bval);
    if (size > 32)
        v |= std::uint64_t(std::uint32_t(words[1].aval & ~words[1].bval)) << 32;
    return static_cast<std::int64_t>(v);
}

void vpiSignalC::writeInteger(std::int64_t v) {
    s_vpi_value value{};
    s_vpi_vecval words[2] = {{PLI_INT32(std::uint32_t(v)), 0}, {PLI_INT32(std::uint32_t(std::uint64_t(v) >> 32)), 0}};
    if (size <= 32) {
        value.format = vpiIntVal;
        value.value.integer = PLI_INT32(v);
    } else {
        value.format = vpiVectorVal;
        value.value.vector = words;
    }
    put(value);
}

double vpiSignalC::readReal() const {
    s_vpi_value value{};
    value.format = vpiRealVal;
    vpi_get_value(signal, &value);
    return value.value.real;
}

void vpiSignalC::writeReal(double v) {
    s_vpi_value value{};
    value.format = vpiRealVal;
    value.value.real = v;
    put(value);
}

std::uint8_t vpiSignalC::edgeCode() const {
    s_vpi_value value{};
    value.format = vpiVectorVal;
    vpi_get_value(signal, &value);
    const s_vpi_vecval& word = value.value.vector[0];
    return binding::codeOfBit({word.aval & 1, word.bval & 1});
}

void vpiSignalC::put(s_vpi_value& value) {
    // At once: the value is applied in the step of the call that gave it.
    vpi_put_value(signal, &value, nullptr, vpiNoDelay);
}

}  // namespace tresso::vpi
