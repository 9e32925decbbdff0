// verilatedSimulatorC: a Verilated model as the binding core's simulator, with the event loop that
// the model itself lacks.
#include "verilator/verilated_simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <verilated.h>

#include "verilator/verilated_signal.h"

namespace tresso::verilator {

struct callbackEntryC {
    std::function<void()> run;
    bool cancelled = false;
    signalStorageC* storage = nullptr;  // change callbacks: the signal's storage
    std::vector<std::uint8_t> last;     // and its value when last told
};

namespace {

// The core's handle on one callback. The simulator's lists keep the entry, so the core may drop the
// handle from inside the callback's own run.
class handleC : public binding::callbackC {
public:
    explicit handleC(const std::shared_ptr<callbackEntryC>& entry) : entry(entry) {}
    ~handleC() override { cancel(); }
    void cancel() override {
        if (auto e = entry.lock()) {
            e->cancelled = true;
            e->run = nullptr;  // what it captured goes now, not when the list is next cleaned
        }
    }

private:
    std::weak_ptr<callbackEntryC> entry;
};

std::shared_ptr<callbackEntryC> entryOf(std::function<void()> run) {
    auto entry = std::make_shared<callbackEntryC>();
    entry->run = std::move(run);
    return entry;
}

// Runs a one-shot entry: it is spent before it runs, so that nothing can run it twice.
void runOnce(const std::shared_ptr<callbackEntryC>& entry) {
    if (entry->cancelled)
        return;
    entry->cancelled = true;
    auto run = std::move(entry->run);
    if (run)
        run();
}

}  // namespace

verilatedSimulatorC::verilatedSimulatorC(VerilatedContext& context, std::function<void()> evalStep,
                                         std::function<void()> endStep)
    : verilated(context), evalModel(std::move(evalStep)), endModelStep(std::move(endStep)) {}

verilatedSimulatorC::~verilatedSimulatorC() = default;

std::int64_t verilatedSimulatorC::now() { return static_cast<std::int64_t>(verilated.time()); }

int verilatedSimulatorC::precision() { return verilated.timeprecision(); }

void verilatedSimulatorC::print(const std::string& line) {
    // Where the model's own $display goes, in order with it.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void verilatedSimulatorC::finish(int code) {
    if (!exitCode)
        exitCode = code;
}

signalStorageC& verilatedSimulatorC::storage(const std::uint8_t* data, std::size_t size) {
    auto& record = storages[data];
    if (!record)
        record = std::make_unique<signalStorageC>(signalStorageC{data, size, std::vector<std::uint8_t>(data, data + size)});
    return *record;
}

binding::callbackPtr verilatedSimulatorC::onChange(binding::signalC& signal, std::function<void()> run) {
    auto entry = entryOf(std::move(run));
    // Every signal the core is given is one of this layer's.
    entry->storage = &dynamic_cast<verilatedSignalC&>(signal).storageRecord();
    entry->last.assign(entry->storage->data, entry->storage->data + entry->storage->size);
    changeEntries.push_back(entry);
    return std::make_unique<handleC>(entry);
}

binding::callbackPtr verilatedSimulatorC::atReadWrite(std::function<void()> run) {
    auto entry = entryOf(std::move(run));
    readWriteEntries.push_back(entry);
    return std::make_unique<handleC>(entry);
}

binding::callbackPtr verilatedSimulatorC::after(std::int64_t ticks, std::function<void()> run) {
    auto entry = entryOf(std::move(run));
    timedEntries.emplace(verilated.time() + static_cast<std::uint64_t>(ticks > 0 ? ticks : 0), entry);
    return std::make_unique<handleC>(entry);
}

std::optional<std::uint64_t> verilatedSimulatorC::nextTimedCall() const {
    for (const auto& [time, entry] : timedEntries)
        if (!entry->cancelled)
            return time;
    return std::nullopt;
}

void verilatedSimulatorC::runDueTimers() {
    const std::uint64_t now = verilated.time();
    while (!timedEntries.empty() && timedEntries.begin()->first <= now) {
        auto entry = timedEntries.begin()->second;
        timedEntries.erase(timedEntries.begin());
        runOnce(entry);
    }
}

void verilatedSimulatorC::snapshot() {
    for (auto& [data, record] : storages) {
        record->before.assign(record->data, record->data + record->size);
        record->told = false;
    }
}

void verilatedSimulatorC::tellChanges() {
    std::erase_if(changeEntries, [](const auto& e) { return e->cancelled; });
    telling = true;
    // A callback may add or take back others; those added now wait for the next evaluation.
    const auto entries = changeEntries;
    for (const auto& entry : entries) {
        if (entry->cancelled)
            continue;
        signalStorageC& s = *entry->storage;
        if (std::memcmp(entry->last.data(), s.data, s.size) == 0)
            continue;
        entry->last.assign(s.data, s.data + s.size);
        s.told = true;
        // A copy: the run may take its own callback back.
        auto run = entry->run;
        if (run)
            run();
    }
    telling = false;
}

void verilatedSimulatorC::evaluateStart() {
    if (!std::exchange(evaluated, true))
        evalModel();
}

void verilatedSimulatorC::step() {
    evaluated = true;
    runDueTimers();
    // Calls that never settle are ended by the binding core, which refuses the call after the last
    // round it allows and so ends the run.
    for (;;) {
        snapshot();
        evalModel();
        tellChanges();
        std::erase_if(readWriteEntries, [](const auto& e) { return e->cancelled; });
        if (finished() || readWriteEntries.empty())
            break;
        const auto due = std::exchange(readWriteEntries, {});
        for (const auto& entry : due)
            runOnce(entry);
        // The values just written are taken in by another evaluation of this same time step, also
        // when a call has just ended the simulation: the step ends as the design makes of them.
    }
    // Once per time step, with every call's values in: the waveform shows the step as it ended.
    endModelStep();
}

}  // namespace tresso::verilator
