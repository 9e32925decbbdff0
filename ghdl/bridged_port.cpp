// bridgedPortC: one port that a bridge of the VHDL package carries, with the values it hands over.
#include "ghdl/bridged_port.h"

#include <algorithm>
#include <cmath>

#include "binding/logic_values.h"
#include "ghdl/ghdl_layer.h"

namespace tresso::ghdl {

namespace {

// The signal the core sees of a bridged port: reads and writes go to the port's table.
class bridgedSignalC : public binding::signalC {
public:
    explicit bridgedSignalC(bridgedPortC& p) : port(p) {}

    // Bit and character go out as characters, boolean as an enumeration beside the true
    // enumerations. A kind not named here is taken as logic.
    binding::signalKind kind() const override {
        switch (port.kind()) {
            case vhdlKind::integer:
                return binding::signalKind::integer;
            case vhdlKind::real:
                return binding::signalKind::real;
            case vhdlKind::time:
                return binding::signalKind::time;
            case vhdlKind::enumeration:
            case vhdlKind::boolean:
                return binding::signalKind::enumeration;
            case vhdlKind::bit:
            case vhdlKind::character:
                return binding::signalKind::characters;
            default:
                return binding::signalKind::logic;
        }
    }
    // The width counts bits for integer (32) and time (64) whatever the port's shape, and elements
    // for the kinds that reach the default: a logic port of dimensions {8} gives 8.
    int width() const override {
        switch (port.kind()) {
            case vhdlKind::integer:
                return 32;
            case vhdlKind::time:
                return 64;
            case vhdlKind::real:
                return 1;
            default:
                return port.elements();
        }
    }
    bool isVector() const override { return port.vector(); }
    // A vector of std_logic registers its one dimension by isVector(); arrays of the other types
    // give theirs.
    std::vector<std::int32_t> dimensions() const override {
        return port.kind() == vhdlKind::logic ? std::vector<std::int32_t>() : port.dimensions();
    }
    void readLogic(std::span<std::uint8_t> codes) const override { port.readCodes(codes); }
    void writeLogic(std::span<const std::uint8_t> codes) override { port.writeCodes(codes); }
    std::int64_t readInteger() const override { return port.readInteger(); }
    void writeInteger(std::int64_t value) override { port.writeInteger(value); }
    void readIntegers(std::span<std::int32_t> values) const override { port.readIndices(values); }
    void writeIntegers(std::span<const std::int32_t> values) override { port.writeIndices(values); }
    double readReal() const override {
        double value = 0;
        // The braces make a one-element span over the local, which stays 0 if the port's table is
        // empty.
        port.readReals({&value, 1});
        return value;
    }
    // Going through writeReals gives a single value the same check for Inf and NaN as a vector.
    void writeReal(double value) override { writeReals({&value, 1}); }
    void readReals(std::span<double> values) const override { port.readReals(values); }
    // The whole span is checked before the first element is stored, so a refused vector leaves the
    // waiting values as they were and rings no bridge.
    void writeReals(std::span<const double> values) override {
        // GHDL stops the whole simulation on a real outside the type's range, which Inf and NaN are.
        for (double value : values)
            if (!std::isfinite(value))
                throw "port " + port.name() + " cannot hold " + std::to_string(value) + ", which is no VHDL real";
        port.writeReals(values);
    }
    std::pair<std::int32_t, std::int32_t> bounds() const override { return {port.left(), port.right()}; }
    std::vector<std::string> literals() const override {
        switch (port.kind()) {
            case vhdlKind::boolean:
                return {"false", "true"};
            case vhdlKind::bit:
                return {"0", "1"};
            case vhdlKind::character: {
                std::vector<std::string> all;
                // A literal's place in the list is its character code, so an index of 65 stands
                // for 'A'.
                for (int c = 0; c < 256; ++c)
                    all.emplace_back(1, char(c));
                return all;
            }
            default:
                return port.labels();
        }
    }
    void readIndices(std::span<std::int32_t> indices) const override { port.readIndices(indices); }
    void writeIndices(std::span<const std::int32_t> indices) override { port.writeIndices(indices); }
    // A bridge drives its signal from a process, and VHDL cannot take such a driver away; an inout
    // bridge lets the bus go as it did before the first call, by driving Z.
    void stopDriving() override { port.release(); }
    bool hasEdges() const override {
        return port.kind() == vhdlKind::logic || port.kind() == vhdlKind::bit || port.kind() == vhdlKind::boolean;
    }
    // The last element alone decides the edge: for a port of 8 elements it is element 7, the
    // rightmost. The table has at least one place, so back() is defined for a port without
    // elements too, and a bit or boolean port then reads as code0.
    std::uint8_t edgeCode() const override {
        std::vector<std::int32_t> last(static_cast<std::size_t>(std::max(port.elements(), 1)));
        port.readIndices(last);
        if (port.kind() == vhdlKind::logic)
            return binding::knownCode(static_cast<std::uint8_t>(last.back()));
        // bit '1' and boolean true are the second literal of their types.
        return last.back() == 1 ? binding::code1 : binding::code0;
    }

    // Only a reference is held, so the port must outlive every signal made for it. It is public
    // because bridgedPortOf reads it.
    bridgedPortC& port;
};

}  // namespace

// The handle that watch() gives its caller. It shares the watcher with the port's list, so either
// may go first; destroying the handle cancels the watcher.
class bridgedPortC::watchC : public binding::callbackC {
public:
    explicit watchC(std::shared_ptr<watcherC> w) : watcher(std::move(w)) {}
    ~watchC() override { cancel(); }
    // Only the flag falls here. The entry stays in the port's list until the next runWatchers
    // sweeps it out, so cancelling from inside a running watcher changes no list.
    void cancel() override { watcher->live = false; }

private:
    std::shared_ptr<watcherC> watcher;
};

namespace {

// The product of the lengths: {4, 8} gives 32, a length of 0 gives 0, and no dimensions at all
// give 1, so a scalar has one element.
int elementsOf(const std::vector<std::int32_t>& dims) {
    int count = 1;
    for (std::int32_t length : dims)
        count *= length;
    return count;
}

}  // namespace

// The count is taken from shape because dims has been moved from by then; this needs shape to be
// declared before count in the class.
bridgedPortC::bridgedPortC(ghdlLayerC& l, std::size_t binding, std::string name, vhdlKind kind, bridgeWay way,
                           std::vector<std::int32_t> dims, std::int32_t left, std::int32_t right)
    : layer(l),
      owner(binding),
      portName(std::move(name)),
      type(kind),
      direction(way),
      shape(std::move(dims)),
      count(elementsOf(shape)),
      leftBound(left),
      rightBound(right) {
    // Reals are kept apart, a time as its number alone.
    const auto n = static_cast<std::size_t>(count);
    // Values live in two tables of equal length, one per direction: the put functions fill the
    // first for the core to read, and the core's writes fill the waiting one for the take
    // functions. A real port leaves the element tables empty and a time port leaves all four
    // empty, so a call of the wrong type copies nothing.
    if (type == vhdlKind::real) {
        realValues.assign(n, 0);
        waitingReals.assign(n, 0);
    } else if (type != vhdlKind::time) {
        elementsValue.assign(n, 0);
        waitingElements.assign(n, 0);
    }
}

// The cast is unchecked: the signal must be one that bridgedPortC::signal() made.
bridgedPortC& bridgedPortOf(binding::signalC& signal) { return static_cast<bridgedSignalC&>(signal).port; }

std::unique_ptr<binding::signalC> bridgedPortC::signal() { return std::make_unique<bridgedSignalC>(*this); }

void bridgedPortC::putCodes(std::span<const std::uint8_t> codes) {
    // The bridge hands over exactly its signal's length, which registered the port.
    const std::size_t n = std::min(codes.size(), elementsValue.size());
    for (std::size_t i = 0; i < n; ++i)
        elementsValue[i] = codes[i];
    changed();
}

// Surplus values are ignored, and a shorter span replaces only the front: 3 values put into 8
// elements leave the last 5 as they were.
void bridgedPortC::putIntegers(std::span<const std::int32_t> values) {
    std::copy_n(values.begin(), std::min(values.size(), elementsValue.size()), elementsValue.begin());
    changed();
}

// For a type other than time only the first element is set, and the value must fit in 32 bits.
void bridgedPortC::putInteger(std::int64_t value) {
    if (type == vhdlKind::time)
        number = value;
    else if (!elementsValue.empty())
        elementsValue[0] = static_cast<std::int32_t>(value);
    changed();
}

void bridgedPortC::putReals(std::span<const double> values) {
    std::copy_n(values.begin(), std::min(values.size(), realValues.size()), realValues.begin());
    changed();
}

// The new value is not compared with the old one, so putting an equal value also schedules the
// watchers. With no live watcher the layer is not asked at all.
void bridgedPortC::changed() {
    // The other bridges of this delta cycle may not have run yet: the watchers (the triggers) run once
    // the delta is over, when the table holds every value of it, as a flip-flop's process sees them.
    if (std::any_of(watchers.begin(), watchers.end(), [](const std::shared_ptr<watcherC>& w) { return w->live; }))
        layer.afterThisDelta(*this);
}

void bridgedPortC::runWatchers() {
    // A watcher may cancel itself or another one while it runs, and a run may add a watcher.
    const std::vector<std::shared_ptr<watcherC>> now = watchers;
    // The flag is read just before each run, so a watcher cancelled by an earlier one in this
    // round is skipped. One added during the round is not in the copy and waits for the next.
    for (const auto& w : now)
        if (w->live)
            w->run();
    // The sweep works on the real list, after the loop, and so keeps watchers that were added
    // meanwhile.
    std::erase_if(watchers, [](const std::shared_ptr<watcherC>& w) { return !w->live; });
}

// The caller must keep the returned handle, since dropping it cancels the watcher at once.
binding::callbackPtr bridgedPortC::watch(std::function<void()> run) {
    auto w = std::make_shared<watcherC>();
    w->run = std::move(run);
    watchers.push_back(w);
    return std::make_unique<watchC>(w);
}

// Taking lowers the waiting flag but leaves the waiting table filled, so a later partial write
// builds on the values last written.
void bridgedPortC::takeCodes(std::span<std::uint8_t> codes) {
    const std::size_t n = std::min(codes.size(), waitingElements.size());
    for (std::size_t i = 0; i < n; ++i)
        codes[i] = static_cast<std::uint8_t>(waitingElements[i]);
    waiting = false;
}

void bridgedPortC::takeIntegers(std::span<std::int32_t> values) {
    std::copy_n(waitingElements.begin(), std::min(values.size(), waitingElements.size()), values.begin());
    waiting = false;
}

std::int64_t bridgedPortC::takeInteger() {
    waiting = false;
    if (type == vhdlKind::time)
        return waitingNumber;
    return waitingElements.empty() ? 0 : waitingElements[0];
}

void bridgedPortC::takeReals(std::span<double> values) {
    std::copy_n(waitingReals.begin(), std::min(values.size(), waitingReals.size()), values.begin());
    waiting = false;
}

// This lowers the waiting flag through takeReals, and answers 0 when the port holds no reals.
double bridgedPortC::takeReal() {
    double value = 0;
    takeReals({&value, 1});
    return value;
}

// Reads answer what the bridge last put, not what the core last wrote: a written value shows here
// only once a put brings it back.
std::int64_t bridgedPortC::readInteger() const {
    if (type == vhdlKind::time)
        return number;
    return elementsValue.empty() ? 0 : elementsValue[0];
}

void bridgedPortC::readReals(std::span<double> values) const {
    std::copy_n(realValues.begin(), std::min(values.size(), realValues.size()), values.begin());
}

void bridgedPortC::readCodes(std::span<std::uint8_t> codes) const {
    const std::size_t n = std::min(codes.size(), elementsValue.size());
    for (std::size_t i = 0; i < n; ++i)
        codes[i] = static_cast<std::uint8_t>(elementsValue[i]);
}

void bridgedPortC::readIndices(std::span<std::int32_t> indices) const {
    const std::size_t n = std::min(indices.size(), elementsValue.size());
    std::copy_n(elementsValue.begin(), n, indices.begin());
}

// A take hands over the whole table, so after a write of 2 codes to a port of 4 elements, elements
// 2 and 3 go out with their earlier values.
void bridgedPortC::writeCodes(std::span<const std::uint8_t> codes) {
    const std::size_t n = std::min(codes.size(), waitingElements.size());
    for (std::size_t i = 0; i < n; ++i)
        waitingElements[i] = codes[i];
    ring();
}

void bridgedPortC::writeIndices(std::span<const std::int32_t> indices) {
    const std::size_t n = std::min(indices.size(), waitingElements.size());
    std::copy_n(indices.begin(), n, waitingElements.begin());
    ring();
}

void bridgedPortC::writeInteger(std::int64_t value) {
    if (type == vhdlKind::time)
        waitingNumber = value;
    else if (!waitingElements.empty())
        waitingElements[0] = static_cast<std::int32_t>(value);
    ring();
}

void bridgedPortC::writeReals(std::span<const double> values) {
    std::copy_n(values.begin(), std::min(values.size(), waitingReals.size()), waitingReals.begin());
    ring();
}

// For any port but an inout of logic this does nothing, and the value last written stays.
// Otherwise Z travels to the bridge like an ordinary write, in every element.
void bridgedPortC::release() {
    if (direction != bridgeWay::both || type != vhdlKind::logic)
        return;
    std::fill(waitingElements.begin(), waitingElements.end(), binding::codeZ);
    ring();
}

// The flag is raised before the layer is called, so whatever the ring sets off finds it up. The
// layer learns only the owning binding, and the flag tells which port has something to take. Two
// writes before a take leave one flag and the later value.
void bridgedPortC::ring() {
    waiting = true;
    layer.ring(owner);
}

}  // namespace tresso::ghdl
