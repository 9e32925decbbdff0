// verilatedSimulatorC: a Verilated model as the binding core's simulator, with the event loop that
// the model itself lacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "binding/simulator.h"

class VerilatedContext;

namespace tresso::verilator {

// Where a signal of the core lives in the model, and what it held before the latest evaluation, so
// that reads while a change is being told see the moment of that change.
struct signalStorageC {
    const std::uint8_t* data;
    std::size_t size;
    std::vector<std::uint8_t> before;
    bool told = false;  // its change in the latest evaluation has been told
};

struct callbackEntryC;

// A Verilated model has no scheduler of its own that a binding could join: whoever calls eval()
// decides when time moves and what happens between two evaluations. step() is that: the model's
// evaluation of the current time step, then the calls it asks for, each followed by another
// evaluation in the same step, until nothing more is asked for.
//
// What the core's callbacks see:
// - A change is noticed after an evaluation, by comparing the signal with the value it had after
//   the one before (Verilator shows no value inside an evaluation, so a pulse within one is missed).
// - While a change is being told, every other signal reads as it was before that evaluation: the
//   moment of the change itself, as a flip-flop samples its inputs. Signals whose change has been
//   told already read as they are now.
// - The read-write phase runs once the evaluation has settled, with every signal as it is now.
//   Values written there are taken in by the next evaluation, still in the same time step.
// - A timed callback runs at the start of its time step, before the evaluation.
//
// Everything runs on the thread that calls step(), which must be the model's.
class verilatedSimulatorC : public binding::simulatorC {
public:
    // evalStep and endStep: the model's eval_step() and eval_end_step(), which together make its
    // eval(). The end of the step (where the model writes its waveform) comes once, after the calls.
    verilatedSimulatorC(VerilatedContext& context, std::function<void()> evalStep, std::function<void()> endStep);
    ~verilatedSimulatorC() override;

    std::int64_t now() override;
    int precision() override;
    void print(const std::string& line) override;
    void finish(int exitCode) override;
    binding::callbackPtr onChange(binding::signalC& signal, std::function<void()> run) override;
    binding::callbackPtr atReadWrite(std::function<void()> run) override;
    binding::callbackPtr after(std::int64_t ticks, std::function<void()> run) override;

    // The current time step: timed callbacks due now, the evaluation, the changes, the calls.
    void step();
    // The model's first evaluation, before the first binding, when nothing has evaluated it yet: the
    // values its declarations and its initial blocks give it at time 0 are where the bindings start,
    // as a simulator that binds at time 0 finds them, and no change of a trigger.
    void evaluateStart();
    // The earliest timed callback still to come, in ticks; nullopt when none is.
    std::optional<std::uint64_t> nextTimedCall() const;
    // Whether a binding has ended the simulation, and with which code (0 when none has).
    bool finished() const { return exitCode.has_value(); }
    int exitStatus() const { return exitCode.value_or(0); }

    VerilatedContext& context() { return verilated; }

    // The record of a signal's storage, made when the first signal in it is; it lives as long as the
    // simulator.
    signalStorageC& storage(const std::uint8_t* data, std::size_t size);
    // What a signal in this storage reads now: the value before the evaluation while a change of
    // another signal is being told, else the value itself.
    const std::uint8_t* visible(const signalStorageC& storage) const {
        return telling && !storage.told ? storage.before.data() : storage.data;
    }

private:
    void runDueTimers();
    void snapshot();
    void tellChanges();

    VerilatedContext& verilated;
    std::function<void()> evalModel;
    std::function<void()> endModelStep;
    std::map<const std::uint8_t*, std::unique_ptr<signalStorageC>> storages;
    std::vector<std::shared_ptr<callbackEntryC>> changeEntries;
    std::vector<std::shared_ptr<callbackEntryC>> readWriteEntries;
    std::multimap<std::uint64_t, std::shared_ptr<callbackEntryC>> timedEntries;
    bool telling = false;  // changes of the last evaluation are being told
    bool evaluated = false;
    std::optional<int> exitCode;
};

}  // namespace tresso::verilator
