// bridgedPortC: one port that a bridge of the VHDL package carries, with the values it hands over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binding/simulator.h"

namespace tresso::ghdl {

// The VHDL type of a bridge, as the package's bridges name it.
enum class vhdlKind : std::int32_t {
    logic = 1,      // std_ulogic and its vectors (std_logic_vector, unsigned, signed)
    integer = 2,
    real = 3,
    time = 4,
    enumeration = 5,  // a type of the design's own, as its position, with labels given apart
    boolean = 6,
    bit = 7,        // bit and bit_vector
    character = 8,
};

// Which way a bridge carries its signal, seen from the function.
enum class bridgeWay : std::int32_t { reads = 1, drives = 2, both = 3 };

class ghdlLayerC;

// The bridge hands each new value of its signal to put*(); a call's results wait in the port until
// the bridge, woken by its link, takes them. So the binding core reads and writes a table, and the
// VHDL side does all the reading and driving of signals, which foreign code cannot do in GHDL.
//
// Threads: the simulator's one thread (the bridges' foreign calls and the VPI callbacks).
class bridgedPortC {
public:
    // dims: the length of each dimension, leftmost first; none for a single value.
    bridgedPortC(ghdlLayerC& layer, std::size_t binding, std::string name, vhdlKind kind, bridgeWay way,
                 std::vector<std::int32_t> dims, std::int32_t left, std::int32_t right);

    // The bridge's side. An array hands over all its elements, leftmost first.
    void putCodes(std::span<const std::uint8_t> codes);
    void putIntegers(std::span<const std::int32_t> values);
    void putInteger(std::int64_t value);
    void putReals(std::span<const double> values);
    void putReal(double value) { putReals({&value, 1}); }
    bool pending() const { return waiting; }
    // Copies the waiting value out (as many elements as fit) and clears it.
    void takeCodes(std::span<std::uint8_t> codes);
    void takeIntegers(std::span<std::int32_t> values);
    std::int64_t takeInteger();
    void takeReals(std::span<double> values);
    double takeReal();

    // The core's side, through bridgedSignalC.
    void readCodes(std::span<std::uint8_t> codes) const;
    void readIndices(std::span<std::int32_t> indices) const;
    std::int64_t readInteger() const;
    void readReals(std::span<double> values) const;
    void writeCodes(std::span<const std::uint8_t> codes);
    void writeIndices(std::span<const std::int32_t> indices);
    void writeInteger(std::int64_t value);
    void writeReals(std::span<const double> values);
    binding::callbackPtr watch(std::function<void()> run);
    // Runs the watchers of a change, once the delta cycle of the change is over.
    void runWatchers();
    // The binding ends: an inout port lets its bus go.
    void release();

    std::unique_ptr<binding::signalC> signal();

    std::size_t binding() const { return owner; }
    const std::string& name() const { return portName; }
    vhdlKind kind() const { return type; }
    bridgeWay way() const { return direction; }
    int elements() const { return count; }
    const std::vector<std::int32_t>& dimensions() const { return shape; }
    bool vector() const { return !shape.empty(); }
    std::int32_t left() const { return leftBound; }
    std::int32_t right() const { return rightBound; }
    // Enumerations: the labels given for the port, by position (empty where none was given).
    std::vector<std::string>& labels() { return enumLabels; }
    const std::vector<std::string>& labels() const { return enumLabels; }

private:
    struct watcherC {
        std::function<void()> run;
        bool live = true;
    };
    class watchC;
    void changed();
    void ring();

    ghdlLayerC& layer;
    std::size_t owner;
    std::string portName;
    vhdlKind type;
    bridgeWay direction;
    std::vector<std::int32_t> shape;
    int count;
    std::int32_t leftBound, rightBound;
    std::vector<std::string> enumLabels;

    // The signal's value as the bridge last handed it over, one entry per element: codes for logic,
    // the positions of enumerations, boolean, bit and character, integers; or reals; or a time.
    std::vector<std::int32_t> elementsValue;
    std::vector<double> realValues;
    std::int64_t number = 0;
    // What the last call gave the port and the bridge has not taken yet.
    std::vector<std::int32_t> waitingElements;
    std::vector<double> waitingReals;
    std::int64_t waitingNumber = 0;
    bool waiting = false;

    std::vector<std::shared_ptr<watcherC>> watchers;
};

// The port behind a signal that signal() made; the core only holds signals of this layer.
bridgedPortC& bridgedPortOf(binding::signalC& signal);

}  // namespace tresso::ghdl
