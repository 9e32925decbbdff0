// tresso-ghdl.vpi: the bindings that a cocotb test hands over under GHDL, carried by GHDL's own VPI
// (the library loads beside cocotb's). The VHDL binding (ghdl/) reaches its ports through bridges
// written into the design; a cocotb test binds an instance chosen at run time, which only VPI can
// reach. What GHDL 2.0's VPI does, as found by experiment:
// - an entity instance is a vpiModule, but vpiPort iterates nothing: the ports come among its
//   vpiNet objects, with vpiDirection 1, 2 or 3 (its own signals have 5);
// - every signal is a vpiNet and no VHDL type is told: an array of std_logic or bit has vpiVector
//   set; a one-bit scalar may be std_logic, bit, boolean or any enumeration of two literals (all
//   carried as one std_logic bit); a 32-bit scalar is an integer; a wider enumeration or a
//   character shows only its number of bits; real signals are not there at all. A bit or boolean
//   written takes 1 and H as 1 and every other value as 0;
// - values read and write as text of UX01ZWLH- (vpiBinStrVal) or as vpiIntVal; a write ignores its
//   delay and flags, shows from the next callback of the step on, and replaces the signal's value
//   until the next write: it is no driver among the design's others;
// - cbValueChange fills in neither value nor time (they are read); a dotted name that does not
//   exist answers null, and names ignore case;
// - a read-write callback asked for while read-write callbacks run (cocotb's own among them) waits for
//   the next cycle, which in a step with nothing more to do comes only with the next step; a
//   cbAfterDelay of 0 asked for then makes that cycle within the step.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <vpi_user.h>

#include "binding/logic_values.h"
#include "vpi/cocotb_layer.h"
#include "vpi_common/vpi_callbacks.h"

namespace tresso::vpi {

namespace {

using binding::signalKind;

constexpr PLI_INT32 ownSignal = 5;  // GHDL's vpiDirection for a signal that is no port

// The simulator answers into a buffer it reuses: copied at once.
std::string text(PLI_INT32 property, vpiHandle handle) {
    const char* answer = vpi_get_str(property, handle);
    return answer != nullptr ? answer : "";
}

class ghdlVpiSignalC : public binding::signalC {
public:
    ghdlVpiSignalC(vpiHandle h, signalKind k, int bits, bool vector) : handle(h), type(k), bits(bits), vector(vector) {}

    signalKind kind() const override { return type; }
    int width() const override { return bits; }
    bool isVector() const override { return vector; }

    void readLogic(std::span<std::uint8_t> codes) const override {
        s_vpi_value value{};
        value.format = vpiBinStrVal;
        vpi_get_value(handle, &value);
        const std::string shown = value.value.str != nullptr ? value.value.str : "";
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = binding::codeOfCharacter(i < shown.size() ? shown[i] : 'U').value_or(0);
    }
    void writeLogic(std::span<const std::uint8_t> codes) override {
        std::string shown(codes.size(), 'U');
        for (std::size_t i = 0; i < codes.size(); ++i)
            shown[i] = binding::characterOfCode(codes[i]);
        s_vpi_value value{};
        value.format = vpiBinStrVal;
        value.value.str = shown.data();
        vpi_put_value(handle, &value, nullptr, vpiNoDelay);
    }
    // An integer signal as GHDL gives it; a logic vector (named by -integer) from its bits, so that
    // unknown bits read as 0 and the value is the vector's own two's complement.
    std::int64_t readInteger() const override {
        if (type == signalKind::logic) {
            std::vector<std::uint8_t> codes(static_cast<std::size_t>(bits));
            readLogic(codes);
            std::uint64_t number = 0;
            for (const std::uint8_t code : codes)
                number = number << 1 | (binding::levelOfCode(code) == binding::edgeLevel::one ? 1U : 0U);
            if (bits > 0 && bits < 64 && (number >> (bits - 1) & 1U) != 0)
                number |= ~std::uint64_t{0} << bits;
            return static_cast<std::int64_t>(number);
        }
        s_vpi_value value{};
        value.format = vpiIntVal;
        vpi_get_value(handle, &value);
        return value.value.integer;
    }
    void writeInteger(std::int64_t number) override {
        if (type == signalKind::logic) {
            std::vector<std::uint8_t> codes(static_cast<std::size_t>(bits));
            for (int i = 0; i < bits; ++i)
                codes[static_cast<std::size_t>(bits - 1 - i)] =
                    (static_cast<std::uint64_t>(number) >> i & 1U) != 0 ? binding::code1 : binding::code0;
            writeLogic(codes);
            return;
        }
        s_vpi_value value{};
        value.format = vpiIntVal;
        value.value.integer = static_cast<PLI_INT32>(number);
        vpi_put_value(handle, &value, nullptr, vpiNoDelay);
    }
    // GHDL shows no real signal, so none is ever made.
    double readReal() const override { return 0; }
    void writeReal(double) override {}

    vpiHandle object() const { return handle; }

private:
    vpiHandle handle;
    signalKind type;
    int bits;
    bool vector;
};

// The signal behind a vpiNet, or the reason it cannot be carried.
std::unique_ptr<ghdlVpiSignalC> signalOf(vpiHandle handle, std::string& refused) {
    const int bits = vpi_get(vpiSize, handle);
    if (vpi_get(vpiVector, handle) != 0)
        return std::make_unique<ghdlVpiSignalC>(handle, signalKind::logic, bits, true);
    if (bits == 1)
        return std::make_unique<ghdlVpiSignalC>(handle, signalKind::logic, 1, false);
    if (bits == 32)
        return std::make_unique<ghdlVpiSignalC>(handle, signalKind::integer, 32, false);
    refused = "a VHDL enumeration or character (GHDL's VPI shows it as " + std::to_string(bits) +
              " bits without its type)";
    return nullptr;
}

int changesRunning = 0;  // value-change callbacks of the bindings under way, of every session

class ghdlVpiSimulatorC : public binding::simulatorC {
public:
    std::int64_t now() override { return vpicommon::simulationTime(); }
    int precision() override { return vpicommon::designPrecision(); }
    void print(const std::string& line) override { vpi_printf(const_cast<PLI_BYTE8*>("%s\n"), line.c_str()); }
    void finish(int) override { vpi_control(vpiFinish, 1); }
    binding::callbackPtr onChange(binding::signalC& signal, std::function<void()> run) override {
        return vpicommon::valueChange(static_cast<ghdlVpiSignalC&>(signal).object(), [run = std::move(run)] {
            struct countedC {
                countedC() { ++changesRunning; }
                ~countedC() { --changesRunning; }
            } counted;
            run();
        });
    }
    binding::callbackPtr atReadWrite(std::function<void()> run) override {
        auto callback = vpicommon::oneShot(cbReadWriteSynch, 0, std::move(run));
        // A value change comes before the step's read-write phase; anywhere else (a bind from a cocotb
        // test, the binding's own callbacks) this may be inside it, and only a further cycle brings the
        // callback within this step. It cannot be taken back (GHDL keeps a cbAfterDelay): it runs empty.
        if (changesRunning == 0)
            vpicommon::oneShot(cbAfterDelay, 0, [] {});
        return callback;
    }
    binding::callbackPtr after(std::int64_t ticks, std::function<void()> run) override {
        return vpicommon::oneShot(cbAfterDelay, ticks, std::move(run));
    }
};

class ghdlVpiInstanceC : public binding::instanceC {
public:
    explicit ghdlVpiInstanceC(vpiHandle m) : module(m) {}

    std::string fullName() const override { return text(vpiFullName, module); }
    int timeUnit() const override {
        throw std::string("GHDL's VPI tells no time unit of an instance, so no port can be carried as a time");
    }

    std::vector<binding::portSignalC> ports() override {
        std::vector<binding::portSignalC> ports;
        vpiHandle iterator = vpi_iterate(vpiNet, module);
        while (vpiHandle net = iterator != nullptr ? vpi_scan(iterator) : nullptr) {
            const int direction = vpi_get(vpiDirection, net);
            if (direction == ownSignal)
                continue;
            binding::portSignalC p;
            p.name = text(vpiName, net);
            if (direction != vpiInput && direction != vpiOutput && direction != vpiInout) {
                vpi_free_object(iterator);
                throw "port " + p.name + " has no direction the binding knows";
            }
            p.direction = static_cast<binding::portDirection>(direction);
            p.path = "/" + text(vpiFullName, net);
            std::replace(p.path.begin() + 1, p.path.end(), '.', '/');
            std::string refused;
            p.signal = signalOf(net, refused);
            if (p.signal == nullptr) {
                vpi_free_object(iterator);
                throw "port " + p.name + " of " + fullName() + " is " + refused + ", which the binding cannot carry";
            }
            if (p.direction == binding::portDirection::inout)
                p.cannotDrive = "is an inout, which GHDL's VPI cannot drive beside the design: a write replaces "
                                "the signal's value rather than adding a driver, so 'Z' could not release it";
            ports.push_back(std::move(p));
        }
        return ports;
    }

    std::unique_ptr<binding::signalC> findSignal(const std::string& name) override {
        if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos)
            return nullptr;
        vpiHandle found = vpi_handle_by_name(const_cast<PLI_BYTE8*>(name.c_str()), module);
        if (found == nullptr)
            found = vpi_handle_by_name(const_cast<PLI_BYTE8*>(name.c_str()), nullptr);
        if (found == nullptr)
            return nullptr;
        if (vpi_get(vpiType, found) != vpiNet)
            throw binding::notASignal(text(vpiFullName, found));
        std::string refused;
        auto signal = signalOf(found, refused);
        if (signal == nullptr)
            throw text(vpiFullName, found) + " is " + refused + ", which the binding cannot carry";
        return signal;
    }

private:
    vpiHandle module;
};

}  // namespace

std::unique_ptr<binding::simulatorC> cocotbSimulator() { return std::make_unique<ghdlVpiSimulatorC>(); }

std::unique_ptr<binding::instanceC> cocotbInstance(vpiHandle module) {
    return std::make_unique<ghdlVpiInstanceC>(module);
}

}  // namespace tresso::vpi

// GHDL loads no VPI library without a start-up table; this one starts nothing: the bindings come
// from cocotb's tests, through cocotb_entry.cpp.
extern "C" {
__attribute__((visibility("default"))) void (*vlog_startup_routines[])() = {nullptr};
}
