// bindingC: one module instance bound to a Zelmar function, and the calls that its events cause.
#include "vpi/binding.h"

#include <utility>

#include "client/client.h"
#include "vpi/session.h"
#include "vpi/sim_time.h"

namespace tresso::vpi {

namespace {

s_vpi_time simTime(std::int64_t ticks) {
    s_vpi_time time{};
    time.type = vpiSimTime;
    time.high = PLI_UINT32(std::uint64_t(ticks) >> 32);
    time.low = PLI_UINT32(std::uint64_t(ticks));
    return time;
}

// Registers a callback at a simulation time (this step's read-write phase, or after a delay).
vpiHandle timeCallback(PLI_INT32 reason, PLI_INT32 (*routine)(p_cb_data), s_vpi_time time, void* user) {
    s_cb_data data{};
    data.reason = reason;
    data.cb_rtn = routine;
    data.time = &time;
    data.user_data = reinterpret_cast<PLI_BYTE8*>(user);
    return vpi_register_cb(&data);
}

// The bit that decides an edge: the rightmost, as Verilog takes it for a vector.
int edgeBit(vpiHandle signal) {
    s_vpi_value value{};
    value.format = vpiVectorVal;
    vpi_get_value(signal, &value);
    const s_vpi_vecval& word = value.value.vector[0];
    if (word.bval & 1)
        return 2;
    return word.aval & 1;
}

}  // namespace

bindingC::bindingC(sessionC& s, vpiHandle instance, std::string function, role r, bindingOptionsC o)
    : session(s), module(instance), functionName(std::move(function)), how(r), options(std::move(o)) {}

bindingC::~bindingC() = default;

vpiHandle bindingC::findSignal(const std::string& name) const {
    // Relative to the instance first (its own clock port), then as a full name from the top.
    if (vpiHandle h = vpi_handle_by_name(const_cast<PLI_BYTE8*>(name.c_str()), module))
        return h;
    return vpi_handle_by_name(const_cast<PLI_BYTE8*>(name.c_str()), nullptr);
}

void bindingC::start(clientC& client, std::int32_t id, std::int32_t& nextPortId) {
    functionId = id;
    precision = simPrecision();
    if (!options.hasTrigger())
        throw std::string("bad option: give at least one of -rising, -falling, -sensitivity and -start, "
                          "or the function is never called");
    // Everything that can be refused is checked before anything reaches the server.
    for (const auto* names : {&options.rising, &options.falling, &options.sensitivity})
        for (const std::string& name : *names) {
            vpiHandle h = findSignal(name);
            if (h == nullptr)
                throw "bad option: no signal " + name + " in " + std::string(vpi_get_str(vpiFullName, module)) +
                    " nor by that full name";
        }
    std::optional<std::int64_t> startTime;
    if (options.start) {
        startTime = options.start->ticks(precision);
        if (*startTime < simTimeNow())
            throw "bad option: -start " + options.start->text + " lies in the past (it is now " +
                timeText(simTimeNow(), precision) + ")";
    }
    ports = boundPortC::discover(module, options, vpi_get(vpiTimeUnit, module));

    std::vector<std::int32_t> outIds, inIds;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::int32_t portId = nextPortId++;
        portIds.push_back(portId);
        client.registerPort(ports[i].definition(portId));
        const auto dir = ports[i].direction();
        const bool toFunction = dir == boundPortC::directionKind::inout ||
                                (how == role::testBench ? dir == boundPortC::directionKind::output
                                                        : dir == boundPortC::directionKind::input);
        const bool fromFunction = dir == boundPortC::directionKind::inout || !toFunction;
        if (toFunction) {
            outIds.push_back(portId);
            sentPorts.push_back(i);
        }
        if (fromFunction) {
            inIds.push_back(portId);
            drivenPorts[portId] = i;
        }
    }
    client.registerFunction(functionId, functionName, static_cast<std::int8_t>(precision), outIds, inIds);

    for (const std::string& name : options.rising)
        addTrigger(name, triggerC::edge::rising);
    for (const std::string& name : options.falling)
        addTrigger(name, triggerC::edge::falling);
    for (const std::string& name : options.sensitivity)
        addTrigger(name, triggerC::edge::any);
    if (startTime)
        scheduleAt(*startTime);
}

void bindingC::addTrigger(const std::string& name, triggerC::edge when) {
    triggers.push_back(std::make_unique<triggerC>(triggerC{this, findSignal(name), when, 0}));
    triggerC* trigger = triggers.back().get();
    trigger->last = edgeBit(trigger->signal);
    s_vpi_time time{};
    time.type = vpiSuppressTime;
    s_vpi_value value{};
    value.format = vpiSuppressVal;
    s_cb_data data{};
    data.reason = cbValueChange;
    data.cb_rtn = valueChanged;
    data.obj = trigger->signal;
    data.time = &time;
    data.value = &value;
    data.user_data = reinterpret_cast<PLI_BYTE8*>(trigger);
    trigger->callback = vpi_register_cb(&data);
}

PLI_INT32 bindingC::valueChanged(p_cb_data data) {
    auto* trigger = reinterpret_cast<triggerC*>(data->user_data);
    trigger->owner->onEdge(*trigger);
    return 0;
}

void bindingC::onEdge(triggerC& trigger) {
    const int now = edgeBit(trigger.signal);
    const int before = std::exchange(trigger.last, now);
    if (stopped || !session.alive())
        return;
    const bool fires = trigger.when == triggerC::edge::any ||
                       (trigger.when == triggerC::edge::rising && now == 1 && before != 1) ||
                       (trigger.when == triggerC::edge::falling && now == 0 && before != 0);
    if (!fires)
        return;
    // An edge keeps the values of this very moment; the assignments that the edge itself causes come
    // later in the step and belong to the next call.
    if (trigger.when != triggerC::edge::any && !edgeValues)
        edgeValues = sample();
    askForCall();
}

void bindingC::askForCall() {
    if (readWriteCallback != nullptr)
        return;
    readWriteCallback = timeCallback(cbReadWriteSynch, readWrite, simTime(0), this);
}

PLI_INT32 bindingC::readWrite(p_cb_data data) {
    auto* self = reinterpret_cast<bindingC*>(data->user_data);
    self->readWriteCallback = nullptr;
    if (!self->stopped && self->session.alive())
        self->call();
    return 0;
}

void bindingC::scheduleAt(std::int64_t time) {
    cancelTimedCall();
    const std::int64_t now = simTimeNow();
    if (time == now) {
        askForCall();
        return;
    }
    timedCallback = timeCallback(cbAfterDelay, delayDone, simTime(time - now), this);
}

void bindingC::cancelTimedCall() {
    if (vpiHandle h = std::exchange(timedCallback, nullptr))
        vpi_remove_cb(h);
}

PLI_INT32 bindingC::delayDone(p_cb_data data) {
    auto* self = reinterpret_cast<bindingC*>(data->user_data);
    self->timedCallback = nullptr;
    // At the start of the step the step's own assignments have not happened yet; the call waits for
    // the read-write phase, which sees them.
    if (!self->stopped && self->session.alive())
        self->askForCall();
    return 0;
}

std::vector<std::vector<std::uint8_t>> bindingC::sample() const {
    std::vector<std::vector<std::uint8_t>> values;
    values.reserve(sentPorts.size());
    for (std::size_t i : sentPorts)
        values.push_back(ports[i].read());
    return values;
}

void bindingC::call() {
    auto values = edgeValues ? std::move(*edgeValues) : sample();
    edgeValues.reset();
    const std::int64_t now = simTimeNow();
    callReplyC reply;
    try {
        clientC& client = session.client();
        // Only values the server does not hold already are sent; all of it leaves in the one flush
        // that sends the call.
        for (std::size_t k = 0; k < sentPorts.size(); ++k) {
            const std::int32_t id = portIds[sentPorts[k]];
            auto& held = known[id];
            if (held != values[k]) {
                client.portValue(id, values[k]);
                held = std::move(values[k]);
            }
        }
        client.call(functionId, now);
        reply = client.readReply();
    } catch (const std::string& text) {
        session.fail(sessionC::exitLostConnection, "lost the connection to Vindar (" + session.transportText() +
                                                       ") while calling " + functionName + " at " +
                                                       timeText(now, precision) + ": " + text);
        return;
    }
    if (reply.status == replyStatus::error || reply.status == replyStatus::sameError) {
        session.fail(sessionC::exitZelmarError, "Zelmar function " + functionName + " failed at " +
                                                    timeText(now, precision) + ": " + reply.errorText);
        return;
    }
    for (const portValueC& value : reply.values) {
        auto driven = drivenPorts.find(value.id);
        if (driven == drivenPorts.end())
            continue;
        // An inout port now holds on the server what the function gave it.
        if (auto held = known.find(value.id); held != known.end())
            held->second = value.bytes;
        ports[driven->second].write(value.bytes);
        if (stopped || !session.alive())
            return;  // a callback run by the write ended the binding or the run
    }
    // The latest call decides the next timed one; a time that is not later than now would call again
    // without the simulation moving, so it asks for nothing.
    if (reply.status == replyStatus::nextTime && reply.nextTime > now)
        scheduleAt(reply.nextTime);
    else
        cancelTimedCall();
}

void bindingC::stop() {
    stopped = true;
    for (const auto& t : triggers)
        if (vpiHandle h = std::exchange(t->callback, nullptr))
            vpi_remove_cb(h);
    cancelTimedCall();
    if (vpiHandle h = std::exchange(readWriteCallback, nullptr))
        vpi_remove_cb(h);
}

}  // namespace tresso::vpi
