// icarusSimulatorC: Icarus Verilog's clock, messages, end and callbacks, for the shared binding core.
#include "vpi/icarus_simulator.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <vpi_user.h>

#include "vpi/vpi_signal.h"

extern "C" void vpip_set_return_value(int value);

namespace tresso::vpi {

namespace {

bool simulationOver = false;

class vpiCallbackC;
int holding = 0;                   // how many holdChanges are open
std::vector<vpiCallbackC*> held;   // the value-change callbacks that came while they were

s_vpi_time simTime(std::int64_t ticks) {
    s_vpi_time time{};
    time.type = vpiSimTime;
    time.high = PLI_UINT32(std::uint64_t(ticks) >> 32);
    time.low = PLI_UINT32(std::uint64_t(ticks));
    return time;
}

// One registered VPI callback. The simulator frees a one-shot callback's handle once it has run, so
// the handle is forgotten before the run; the run is moved out first because the core may destroy
// this object inside it.
class vpiCallbackC : public binding::callbackC {
public:
    vpiCallbackC(std::function<void()> r, bool once, bool mayHold = false)
        : run(std::move(r)), oneShot(once), holdable(mayHold) {}
    ~vpiCallbackC() override {
        cancel();
        if (isHeld)
            held.erase(std::find(held.begin(), held.end(), this));
    }

    void cancel() override {
        if (handle != nullptr && !simulationOver)
            vpi_remove_cb(handle);
        handle = nullptr;
    }

    // Registers with the data given, this object as its user data.
    void registerWith(s_cb_data& data) {
        data.cb_rtn = fire;
        data.user_data = reinterpret_cast<PLI_BYTE8*>(this);
        handle = vpi_register_cb(&data);
    }

    // Runs the callbacks held while changes were held, if the net ended other than it began.
    static void deliverHeld(bool changed) {
        const std::vector<vpiCallbackC*> waiting = std::move(held);
        held.clear();
        for (vpiCallbackC* callback : waiting)
            callback->isHeld = false;
        for (vpiCallbackC* callback : waiting)
            if (changed && callback->handle != nullptr)
                callback->run();
    }

private:
    static PLI_INT32 fire(p_cb_data data) {
        auto* self = reinterpret_cast<vpiCallbackC*>(data->user_data);
        if (!self->oneShot) {
            if (holding > 0 && self->holdable) {
                if (!std::exchange(self->isHeld, true))
                    held.push_back(self);
                return 0;
            }
            self->run();
            return 0;
        }
        self->handle = nullptr;
        const std::function<void()> once = std::move(self->run);
        once();
        return 0;
    }

    std::function<void()> run;
    bool oneShot;
    bool holdable;        // a trigger's: waits while the binding resolves a net
    bool isHeld = false;  // in the held list
    vpiHandle handle = nullptr;
};

binding::callbackPtr timeCallback(PLI_INT32 reason, std::int64_t ticks, std::function<void()> run) {
    auto callback = std::make_unique<vpiCallbackC>(std::move(run), true);
    s_vpi_time time = simTime(ticks);
    s_cb_data data{};
    data.reason = reason;
    data.time = &time;
    callback->registerWith(data);
    return callback;
}

}  // namespace

std::int64_t icarusSimulatorC::now() {
    s_vpi_time now{};
    now.type = vpiSimTime;
    vpi_get_time(nullptr, &now);
    return static_cast<std::int64_t>((std::uint64_t{now.high} << 32) | now.low);
}

int icarusSimulatorC::precision() { return vpi_get(vpiTimePrecision, nullptr); }

void icarusSimulatorC::print(const std::string& line) {
    vpi_printf(const_cast<PLI_BYTE8*>("%s\n"), line.c_str());
}

void icarusSimulatorC::finish(int exitCode) {
    vpip_set_return_value(exitCode);
    vpi_control(vpiFinish, 1);
}

void icarusSimulatorC::ended() { simulationOver = true; }

binding::callbackPtr watchSignal(vpiHandle handle, std::function<void()> run, bool holdable) {
    auto callback = std::make_unique<vpiCallbackC>(std::move(run), false, holdable);
    s_vpi_time time{};
    time.type = vpiSuppressTime;
    s_vpi_value value{};
    value.format = vpiSuppressVal;
    s_cb_data data{};
    data.reason = cbValueChange;
    data.obj = handle;
    data.time = &time;
    data.value = &value;
    callback->registerWith(data);
    return callback;
}

binding::callbackPtr icarusSimulatorC::onChange(binding::signalC& signal, std::function<void()> run) {
    return watchSignal(static_cast<vpiSignalC&>(signal).handle(), std::move(run), true);
}

void holdChanges() { ++holding; }

void deliverChanges(bool changed) {
    if (--holding == 0)
        vpiCallbackC::deliverHeld(changed);
}

binding::callbackPtr icarusSimulatorC::atReadWrite(std::function<void()> run) {
    return timeCallback(cbReadWriteSynch, 0, std::move(run));
}

binding::callbackPtr icarusSimulatorC::after(std::int64_t ticks, std::function<void()> run) {
    return timeCallback(cbAfterDelay, ticks, std::move(run));
}

}  // namespace tresso::vpi
