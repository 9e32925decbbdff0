// The VPI plumbing that every VPI layer of the binding core shares.
#include "vpi_common/vpi_callbacks.h"

#include <utility>

namespace tresso::vpicommon {

namespace {

bool simulationOver = false;
PLI_INT32 running = 0;

class vpiCallbackC;

// What the simulator calls back: the function to run and whether it still should. It belongs to the
// callback object, except for a one-shot that could not be taken back: then to the simulator, and
// it is deleted when it has run.
struct slotC {
    std::function<void()> run;
    PLI_INT32 reason = 0;
    bool repeats = false;
    bool armed = true;
    int runs = 0;  // of a repeating one under way (a write may run it inside itself): cancelled in one,
                   // it goes once they are over
    bool doomed = false;
    vpiHandle handle = nullptr;
    vpiCallbackC* owner = nullptr;
};

class vpiCallbackC : public binding::callbackC {
public:
    explicit vpiCallbackC(slotC* s) : slot(s) { slot->owner = this; }
    ~vpiCallbackC() override { cancel(); }

    void cancel() override {
        if (slot == nullptr)
            return;
        slotC* s = std::exchange(slot, nullptr);
        const bool stays = s->reason == cbAfterDelay && quirks().afterDelayStays;
        if (simulationOver || stays) {
            // The simulator still holds it: it runs into nothing, and goes when it runs (never, at
            // the end of the simulation, which frees it with the rest).
            s->armed = false;
            s->owner = nullptr;
            return;
        }
        vpi_remove_cb(s->handle);
        if (s->runs > 0) {
            s->armed = false;
            s->doomed = true;
            return;
        }
        delete s;
    }
    // A one-shot has run: the simulator has let go of the slot.
    void ran() { slot = nullptr; }

private:
    slotC* slot;
};

PLI_INT32 fire(p_cb_data data) {
    auto* slot = reinterpret_cast<slotC*>(data->user_data);
    if (slot->repeats) {
        if (slot->armed && !simulationOver) {
            ++slot->runs;
            slot->run();
            --slot->runs;
        }
        if (slot->doomed && slot->runs == 0)
            delete slot;
        return 0;
    }
    // The core may destroy the callback object inside the run: everything is taken out first.
    std::function<void()> once = slot->armed ? std::move(slot->run) : std::function<void()>();
    const PLI_INT32 reason = slot->reason;
    if (slot->owner != nullptr)
        slot->owner->ran();
    delete slot;
    if (once && !simulationOver) {
        const PLI_INT32 outer = std::exchange(running, reason);
        once();
        running = outer;
    }
    return 0;
}

binding::callbackPtr registered(s_cb_data& data, slotC* slot) {
    auto callback = std::make_unique<vpiCallbackC>(slot);
    data.cb_rtn = fire;
    data.user_data = reinterpret_cast<PLI_BYTE8*>(slot);
    slot->handle = vpi_register_cb(&data);
    return callback;
}

}  // namespace

vpiQuirksC quirksOf(const std::string& product, const std::string& version) {
    vpiQuirksC found;
    // Checked for GHDL 2.0 by experiment and for its later releases by their source, which free a
    // cbAfterDelay themselves once it has run but still cannot take one back: every release so far.
    // A release that could would give its version here.
    (void)version;
    if (product.find("GHDL") != std::string::npos)
        found.afterDelayStays = true;
    return found;
}

const vpiQuirksC& quirks() {
    static const vpiQuirksC mine = [] {
        s_vpi_vlog_info info{};
        if (vpi_get_vlog_info(&info) == 0)
            return vpiQuirksC{};
        return quirksOf(info.product != nullptr ? info.product : "", info.version != nullptr ? info.version : "");
    }();
    return mine;
}

std::int64_t simulationTime() {
    s_vpi_time now{};
    now.type = vpiSimTime;
    vpi_get_time(nullptr, &now);
    return static_cast<std::int64_t>((std::uint64_t{now.high} << 32) | now.low);
}

int designPrecision() { return vpi_get(vpiTimePrecision, nullptr); }

s_vpi_time simTime(std::int64_t ticks) {
    s_vpi_time time{};
    time.type = vpiSimTime;
    time.high = PLI_UINT32(std::uint64_t(ticks) >> 32);
    time.low = PLI_UINT32(std::uint64_t(ticks));
    return time;
}

binding::callbackPtr oneShot(PLI_INT32 reason, std::int64_t ticks, std::function<void()> run) {
    auto* slot = new slotC{std::move(run), reason};
    s_vpi_time time = simTime(ticks);
    s_cb_data data{};
    data.reason = reason;
    data.time = &time;
    return registered(data, slot);
}

binding::callbackPtr valueChange(vpiHandle object, std::function<void()> run) {
    auto* slot = new slotC{std::move(run), cbValueChange, true};
    s_vpi_time time{};
    time.type = vpiSuppressTime;
    s_vpi_value value{};
    value.format = vpiSuppressVal;
    s_cb_data data{};
    data.reason = cbValueChange;
    data.obj = object;
    data.time = &time;
    data.value = &value;
    return registered(data, slot);
}

PLI_INT32 runningReason() { return running; }

void simulationEnded() { simulationOver = true; }

}  // namespace tresso::vpicommon
