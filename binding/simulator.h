// The interface a simulator layer implements for the shared binding core: its clock, its callbacks,
// the instances it binds and their signals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tresso::binding {

// Everything here runs on the simulator's one thread, in the layer's entry points and callbacks.

// What a signal holds in the simulator, which decides how its port travels.
enum class signalKind {
    logic,    // bits of std_logic (Verilog 4-state bits, or VHDL's nine values)
    integer,  // a 32-bit integer variable
    real,     // a double
    time,     // a 64-bit time variable
    // VHDL enumerations, which travel as literal indices (positions): one of identifiers (boolean, a
    // state type) with a label per literal, or one of character literals (character, bit) with a
    // character per literal.
    enumeration,
    characters,
};

// One signal of the design. The layer converts between its simulator's values and these forms with
// the tables of logic_values.h.
class signalC {
public:
    virtual ~signalC() = default;

    virtual signalKind kind() const = 0;
    // Bits of a logic, integer or time signal; 1 for a real; elements of an enumeration or
    // characters signal.
    virtual int width() const = 0;
    // Declared with a range (a Verilog vector, a VHDL array), and so registered with one dimension
    // even when it has one bit.
    virtual bool isVector() const = 0;

    // An unpacked array (Verilog's reg [7:0] m [0:3]) of elements of this kind and width: its
    // dimensions, outermost first; by default one, its number of elements (see elements()). Empty for
    // a signal that is no array.
    virtual std::vector<std::int32_t> arrayDims() const {
        const std::size_t count = elements().size();
        return count == 0 ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{static_cast<std::int32_t>(count)};
    }

    // Logic signals: one std_logic code per bit, leftmost first; codes holds width() of them.
    virtual void readLogic(std::span<std::uint8_t> codes) const = 0;
    // Writes at once; value-change callbacks may run inside. Every code is within the table.
    virtual void writeLogic(std::span<const std::uint8_t> codes) = 0;
    // Integer and time signals: the bits as a two's complement number (up to 64 bits), unknown bits
    // as 0.
    virtual std::int64_t readInteger() const = 0;
    virtual void writeInteger(std::int64_t value) = 0;
    // Real signals.
    virtual double readReal() const = 0;
    virtual void writeReal(double value) = 0;

    // Integer signals: the bounds of the declared subtype, left then right. A value outside them is
    // refused before it is written.
    virtual std::pair<std::int32_t, std::int32_t> bounds() const { return {-2147483647 - 1, 2147483647}; }
    // Enumeration signals: the label of each literal, lowest position first; characters signals: the
    // character of each literal, as a one-byte text.
    virtual std::vector<std::string> literals() const { return {}; }
    // Enumeration and characters signals: one literal position per element, leftmost first. Every
    // position written is below literals().size().
    virtual void readIndices(std::span<std::int32_t>) const {}
    virtual void writeIndices(std::span<const std::int32_t>) {}

    // An array of integers, reals, enumerations or characters (a VHDL integer_vector, a matrix):
    // the length of each dimension, leftmost first, as the port registers them; its elements go
    // leftmost first, the rightmost index running fastest. Empty for a single value, and for a
    // vector of bits or literals whose one dimension isVector() gives.
    virtual std::vector<std::int32_t> dimensions() const { return {}; }
    // Integer and real signals: every element of an array (one without dimensions), in that order.
    virtual void readIntegers(std::span<std::int32_t> values) const {
        values[0] = static_cast<std::int32_t>(readInteger());
    }
    virtual void writeIntegers(std::span<const std::int32_t> values) { writeInteger(values[0]); }
    virtual void readReals(std::span<double> values) const { values[0] = readReal(); }
    virtual void writeReals(std::span<const double> values) { writeReal(values[0]); }

    // Whether -rising and -falling may name the signal. edgeCode() answers for those that have.
    virtual bool hasEdges() const { return kind() != signalKind::real; }

    // The binding drives this signal no more. A layer that writes a net as one of its drivers takes
    // that driver away, so the net shows what its other drivers give.
    virtual void stopDriving() {}
    // An unpacked array (a memory, an array of nets or variables): its elements, leftmost first, all
    // of the kind and width that the array itself reports. Empty for a signal that is no array. Such a
    // port is registered with its number of elements as its first dimension and is read and written
    // element by element: the array's own read and write operations are never called.
    virtual std::vector<signalC*> elements() const { return {}; }

    // The function is to drive this signal, an input of the instance. Throws a text when the design
    // would never see what it is given (an input that the simulator compiled as a constant).
    virtual void checkDrivenInput() const {}

    // The std_logic code of the bit that decides an edge: the rightmost, as Verilog takes it for a
    // vector. Asked at every event of an edge trigger, so a layer may answer it cheaper than this.
    virtual std::uint8_t edgeCode() const {
        std::vector<std::uint8_t> codes(static_cast<std::size_t>(width() > 0 ? width() : 1));
        readLogic(codes);
        return codes.back();
    }
};

enum class portDirection { input = 1, output = 2, inout = 3 };

// One port of an instance, as the layer finds it.
struct portSignalC {
    std::string name;  // the port's own name: the field name in Zelmar
    std::string path;  // its full path with "/" between the levels, such as /tb/dut/clk
    portDirection direction = portDirection::input;
    std::unique_ptr<signalC> signal;
    // Why a function cannot drive this port, when it cannot (the layer would write a value the design
    // never sees), after "port NAME "; empty when it can. A binding in which the function drives it
    // is refused with that text.
    std::string cannotDrive;
};

// What a binding binds: a module or entity instance with ports.
class instanceC {
public:
    virtual ~instanceC() = default;
    // Its full hierarchical name ("tb.dut"), for messages; two handles of one instance have the same.
    virtual std::string fullName() const = 0;
    // The power of ten of seconds that its time values count (a Verilog module's time unit). Asked
    // only for an instance with a time port; throws a text when the layer cannot tell it.
    virtual int timeUnit() const = 0;
    // Its ports in declaration order. Throws a text for a port the layer cannot reach or carry.
    virtual std::vector<portSignalC> ports() = 0;
    // A signal named relative to the instance first, then as a full name from the top. nullptr when
    // neither exists; throws a text for a name that is there but no signal (an instance, a scope).
    // A misspelt name must never reach a simulator call that cannot take it.
    virtual std::unique_ptr<signalC> findSignal(const std::string& name) = 0;
};

// The text that findSignal throws for a name that is there but is no signal, the same in every layer:
// "tb.dut is an instance, not a signal". what names the object otherwise ("a named block").
inline std::string notASignal(const std::string& fullName, const std::string& what = "an instance") {
    return fullName + " is " + what + ", not a signal";
}

// A callback that the simulator holds for the core. cancel() (or the destructor) takes it back if it
// is still to come; calling it again, or after a one-shot callback ran, does nothing. The core may
// destroy a one-shot callback from inside its own run, so a layer must not touch the object once it
// has started the run (copy or move the function out first).
class callbackC {
public:
    virtual ~callbackC() = default;
    virtual void cancel() = 0;
};
using callbackPtr = std::unique_ptr<callbackC>;

class simulatorC {
public:
    virtual ~simulatorC() = default;

    // The current simulation time in ticks of the precision.
    virtual std::int64_t now() = 0;
    // The finest precision of the design, as a power of ten of seconds (-12 for 1 ps). Calls are
    // timed in it.
    virtual int precision() = 0;

    // One line for the user (no line end), where the simulator prints its own messages.
    virtual void print(const std::string& line) = 0;
    // Ends the simulation at the end of the current time step with this exit code.
    virtual void finish(int exitCode) = 0;

    // run at every change of signal, until cancelled. It may run inside the core's own writes.
    virtual callbackPtr onChange(signalC& signal, std::function<void()> run) = 0;
    // run once in the read-write phase of the current time step, when the step's assignments
    // (nonblocking ones included) have settled and writes still apply in the same step.
    virtual callbackPtr atReadWrite(std::function<void()> run) = 0;
    // run once at the start of the time step ticks (> 0) from now.
    virtual callbackPtr after(std::int64_t ticks, std::function<void()> run) = 0;
};

}  // namespace tresso::binding
