// ghdlSimulatorC: GHDL's clock, messages, end and callbacks, for the shared binding core.
#include "ghdl/ghdl_simulator.h"

#include <cstdio>
#include <utility>

#include <vpi_user.h>

#include "ghdl/bridged_port.h"

namespace tresso::ghdl {

namespace {

bool simulationOver = false;
// Set while a read-write callback runs.
bool inReadWrite = false;

s_vpi_time simTime(std::int64_t ticks) {
    s_vpi_time time{};
    time.type = vpiSimTime;
    time.high = PLI_UINT32(std::uint64_t(ticks) >> 32);
    time.low = PLI_UINT32(std::uint64_t(ticks));
    return time;
}

// One VPI callback, run once. GHDL cannot take back a cbAfterDelay (vpi_remove_cb leaves it in
// place and it still runs), so no callback is ever taken back: cancelling disarms it, and the slot
// that GHDL holds lives until the callback has run. The run is moved out first, because the core may
// destroy the callback object inside it.
struct slotC {
    std::function<void()> run;
    PLI_INT32 reason;
    bool armed = true;
};

PLI_INT32 fire(p_cb_data data) {
    auto* slot = reinterpret_cast<slotC*>(data->user_data);
    const std::function<void()> once = slot->armed ? std::move(slot->run) : std::function<void()>();
    const bool readWrite = slot->reason == cbReadWriteSynch;
    delete slot;
    if (once && !simulationOver) {
        const bool outer = std::exchange(inReadWrite, readWrite);
        once();
        inReadWrite = outer;
    }
    return 0;
}

class vpiCallbackC : public binding::callbackC {
public:
    explicit vpiCallbackC(slotC* s) : slot(s) {}
    ~vpiCallbackC() override { cancel(); }

    // The slot is GHDL's until it runs; a run that has happened leaves nothing to disarm, which the
    // core's own bookkeeping knows (it drops a callback once it has run).
    void cancel() override {
        if (slot != nullptr)
            slot->armed = false;
        slot = nullptr;
    }
    void ran() { slot = nullptr; }

private:
    slotC* slot;
};

binding::callbackPtr timeCallback(PLI_INT32 reason, std::int64_t ticks, std::function<void()> run) {
    auto* slot = new slotC;
    slot->reason = reason;
    auto callback = std::make_unique<vpiCallbackC>(slot);
    vpiCallbackC* self = callback.get();
    // The callback object may be gone by the time the slot runs; the slot tells it it ran only
    // through the run itself, which the core calls while the object is still its own.
    slot->run = [self, run = std::move(run)] {
        self->ran();
        run();
    };
    s_vpi_time time = simTime(ticks);
    s_cb_data data{};
    data.reason = reason;
    data.time = &time;
    data.cb_rtn = fire;
    data.user_data = reinterpret_cast<PLI_BYTE8*>(slot);
    vpi_register_cb(&data);
    return callback;
}

}  // namespace

std::int64_t ghdlSimulatorC::now() {
    s_vpi_time now{};
    now.type = vpiSimTime;
    vpi_get_time(nullptr, &now);
    return static_cast<std::int64_t>((std::uint64_t{now.high} << 32) | now.low);
}

int ghdlSimulatorC::precision() { return vpi_get(vpiTimePrecision, nullptr); }

void ghdlSimulatorC::print(const std::string& line) {
    // GHDL writes its own messages to standard output; ours join them in order.
    std::fflush(stdout);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void ghdlSimulatorC::finish(int exitCode) {
    if (code < 0)
        code = exitCode;
    wake();
}

void ghdlSimulatorC::ended() { simulationOver = true; }

binding::callbackPtr ghdlSimulatorC::onChange(binding::signalC& signal, std::function<void()> run) {
    return bridgedPortOf(signal).watch(std::move(run));
}

binding::callbackPtr ghdlSimulatorC::atReadWrite(std::function<void()> run) {
    // GHDL runs the read-write callbacks of a step after its last delta cycle, and one asked for
    // while they run waits for the next delta: without one in this step, it would come at the next
    // time step in which anything happens (a -start 0 from the start-up would call at 100 ns). A
    // change of a link makes that delta; the bridges it wakes find nothing to take.
    auto callback = timeCallback(cbReadWriteSynch, 0, std::move(run));
    if (inReadWrite)
        delta();
    return callback;
}

binding::callbackPtr ghdlSimulatorC::after(std::int64_t ticks, std::function<void()> run) {
    return timeCallback(cbAfterDelay, ticks, std::move(run));
}

}  // namespace tresso::ghdl
