// icarusSimulatorC: Icarus Verilog's clock, messages, end and callbacks, for the shared binding core.
#include "vpi/icarus_simulator.h"

#include <memory>
#include <utility>
#include <vector>

#include <vpi_user.h>

#include "vpi/vpi_signal.h"
#include "vpi_common/vpi_callbacks.h"

// Answers the binding core's calls through VPI, and can hold signal callbacks back while a net is
// being resolved. A change that arrives with no hold open runs its watch at once; otherwise the
// watch joins a shared list, which the closing deliverChanges runs or drops. The hold count and
// the list are globals, so they cover the watches of every simulator object.
extern "C" void vpip_set_return_value(int value);

namespace tresso::vpi {

namespace {

// A trigger's value-change callback, which waits while the binding resolves a net (holdChanges).
struct heldWatchC {
    std::function<void()> run;
    bool live = true;
    bool waiting = false;  // came while changes were held: in the held list
};

int holding = 0;                                  // how many holdChanges are open
std::vector<std::shared_ptr<heldWatchC>> held;  // the watches that came while they were

class holdableCallbackC : public binding::callbackC {
public:
    holdableCallbackC(std::shared_ptr<heldWatchC> w, binding::callbackPtr c)
        : watch(std::move(w)), callback(std::move(c)) {}
    ~holdableCallbackC() override { cancel(); }
    void cancel() override {
        // Stops a delivery already queued in held, which cancelling the simulator's callback
        // cannot reach.
        watch->live = false;
        callback->cancel();
    }

private:
    std::shared_ptr<heldWatchC> watch;
    binding::callbackPtr callback;
};

}  // namespace

std::int64_t icarusSimulatorC::now() { return vpicommon::simulationTime(); }

int icarusSimulatorC::precision() { return vpicommon::designPrecision(); }

void icarusSimulatorC::print(const std::string& line) {
    vpi_printf(const_cast<PLI_BYTE8*>("%s\n"), line.c_str());
}

void icarusSimulatorC::finish(int exitCode) {
    vpip_set_return_value(exitCode);
    vpi_control(vpiFinish, 1);
}

void icarusSimulatorC::ended() { vpicommon::simulationEnded(); }

binding::callbackPtr watchSignal(vpiHandle handle, std::function<void()> run, bool holdable) {
    if (!holdable)
        return vpicommon::valueChange(handle, std::move(run));
    auto watch = std::make_shared<heldWatchC>();
    watch->run = std::move(run);
    auto callback = vpicommon::valueChange(handle, [weak = std::weak_ptr<heldWatchC>(watch)] {
        // The locked pointer keeps run alive even if run destroys its own callback.
        const std::shared_ptr<heldWatchC> w = weak.lock();
        if (w == nullptr)
            return;
        if (holding == 0)
            w->run();
        else if (!std::exchange(w->waiting, true))
            held.push_back(w);  // kept until delivered, whatever becomes of its callback
    });
    return std::make_unique<holdableCallbackC>(std::move(watch), std::move(callback));
}

binding::callbackPtr icarusSimulatorC::onChange(binding::signalC& signal, std::function<void()> run) {
    // The cast is unchecked: signal must be a vpiSignalC.
    return watchSignal(static_cast<vpiSignalC&>(signal).handle(), std::move(run), true);
}

void holdChanges() { ++holding; }

void deliverChanges(bool changed) {
    // Holds nest: with two open, the first call only lowers the count to 1, and its changed is
    // ignored.
    if (--holding != 0)
        return;
    // Taken out of held first, since a run may open a new hold and append to it.
    const std::vector<std::shared_ptr<heldWatchC>> waiting = std::move(held);
    held.clear();
    // All flags are cleared before any run, so that a watch can queue again during a new hold.
    for (const auto& w : waiting)
        w->waiting = false;
    for (const auto& w : waiting)
        if (changed && w->live)
            w->run();
}

binding::callbackPtr icarusSimulatorC::atReadWrite(std::function<void()> run) {
    return vpicommon::oneShot(cbReadWriteSynch, 0, std::move(run));
}

binding::callbackPtr icarusSimulatorC::after(std::int64_t ticks, std::function<void()> run) {
    return vpicommon::oneShot(cbAfterDelay, ticks, std::move(run));
}

}  // namespace tresso::vpi
