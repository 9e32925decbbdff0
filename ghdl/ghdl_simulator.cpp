// ghdlSimulatorC: GHDL's clock, messages, end and callbacks, for the shared binding core.
#include "ghdl/ghdl_simulator.h"

#include <cstdio>

#include <vpi_user.h>

#include "ghdl/bridged_port.h"

namespace tresso::ghdl {

namespace {

bool simulationOver = false;

s_vpi_time simTime(std::int64_t ticks) {
    s_vpi_time time{};
    time.type = vpiSimTime;
    time.high = PLI_UINT32(std::uint64_t(ticks) >> 32);
    time.low = PLI_UINT32(std::uint64_t(ticks));
    return time;
}

// One registered VPI callback, run once. The simulator frees the handle once the callback has run,
// so it is forgotten first; the run is moved out because the core may destroy this object inside it.
class vpiCallbackC : public binding::callbackC {
public:
    explicit vpiCallbackC(std::function<void()> r) : run(std::move(r)) {}
    ~vpiCallbackC() override { cancel(); }

    void cancel() override {
        if (handle != nullptr && !simulationOver)
            vpi_remove_cb(handle);
        handle = nullptr;
    }

    void registerAt(PLI_INT32 reason, std::int64_t ticks) {
        s_vpi_time time = simTime(ticks);
        s_cb_data data{};
        data.reason = reason;
        data.time = &time;
        data.cb_rtn = fire;
        data.user_data = reinterpret_cast<PLI_BYTE8*>(this);
        handle = vpi_register_cb(&data);
    }

private:
    static PLI_INT32 fire(p_cb_data data) {
        auto* self = reinterpret_cast<vpiCallbackC*>(data->user_data);
        self->handle = nullptr;
        const std::function<void()> once = std::move(self->run);
        once();
        return 0;
    }

    std::function<void()> run;
    vpiHandle handle = nullptr;
};

binding::callbackPtr timeCallback(PLI_INT32 reason, std::int64_t ticks, std::function<void()> run) {
    auto callback = std::make_unique<vpiCallbackC>(std::move(run));
    callback->registerAt(reason, ticks);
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
    return timeCallback(cbReadWriteSynch, 0, std::move(run));
}

binding::callbackPtr ghdlSimulatorC::after(std::int64_t ticks, std::function<void()> run) {
    return timeCallback(cbAfterDelay, ticks, std::move(run));
}

}  // namespace tresso::ghdl
