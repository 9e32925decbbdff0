// bindingC: one instance bound to a Zelmar function, and the calls that its events cause.
#include "binding/binding.h"

#include <utility>

#include "binding/logic_values.h"
#include "binding/session.h"
#include "client/server_connection.h"

namespace tresso::binding {

namespace {

// Calls that keep asking for more calls in one time step (a function that drives a signal it is
// triggered by, with a new value each time) would hold the simulation at that moment for ever.
constexpr int maxCallsPerStep = 1000;

// A time limit as the user gave it: "30 s", "2.5 s".
std::string timeoutText(std::chrono::milliseconds limit) {
    std::string text = std::to_string(limit.count() / 1000);
    if (const auto millis = limit.count() % 1000) {
        std::string fraction = std::to_string(1000 + millis).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

}  // namespace

bindingC::bindingC(sessionC& s, std::unique_ptr<instanceC> instance, std::string function, role r,
                   bindingOptionsC o)
    : session(s),
      simulator(s.simulator()),
      bound(std::move(instance)),
      functionName(std::move(function)),
      how(r),
      options(std::move(o)) {}

bindingC::~bindingC() = default;

std::unique_ptr<signalC> bindingC::findTrigger(const std::string& option, const std::string& name, edge when) const {
    std::unique_ptr<signalC> signal;
    try {
        signal = bound->findSignal(name);
    } catch (const std::string& text) {
        throw "bad option: " + option + " " + name + ": " + text;
    }
    if (signal == nullptr)
        throw "bad option: no signal " + name + " in " + bound->fullName() + " nor by that full name";
    if (when != edge::any && signal->kind() == signalKind::real)
        throw "bad option: " + option + " " + name + ": a real has no edges (-sensitivity " + name +
            " calls at each change)";
    if (when != edge::any && !signal->hasEdges())
        throw "bad option: " + option + " " + name + ": only std_logic, bit and boolean signals have edges (-sensitivity " +
            name + " calls at each change)";
    return signal;
}

void bindingC::start(serverConnectionC& client, std::int32_t id, std::int32_t& nextPortId) {
    functionId = id;
    precision = simulator.precision();
    if (!options.hasTrigger())
        throw std::string("bad option: give at least one of -rising, -falling, -sensitivity and -start, "
                          "or the function is never called");
    // Everything that can be refused is checked before anything reaches the server.
    struct wantedC {
        const char* option;
        const std::vector<std::string>* names;
        edge when;
    };
    const wantedC wanted[] = {{"-rising", &options.rising, edge::rising},
                              {"-falling", &options.falling, edge::falling},
                              {"-sensitivity", &options.sensitivity, edge::any}};
    for (const wantedC& w : wanted)
        for (const std::string& name : *w.names) {
            auto trigger = std::make_unique<triggerC>();
            trigger->signal = findTrigger(w.option, name, w.when);
            trigger->when = w.when;
            triggers.push_back(std::move(trigger));
        }
    std::optional<std::int64_t> startTime;
    if (options.start) {
        startTime = options.start->ticks(precision);
        if (*startTime < simulator.now())
            throw "bad option: -start " + options.start->text + " lies in the past (it is now " +
                timeText(simulator.now(), precision) + ")";
    }
    ports = boundPortC::discover(*bound, options);
    for (const boundPortC& port : ports) {
        if (drivenByFunction(port.direction()) && !port.cannotDrive().empty())
            throw "port " + port.name() + " " + port.cannotDrive();
        if (how == role::testBench && port.direction() == portDirection::input)
            port.checkDrivenInput();
    }

    std::vector<std::int32_t> outIds, inIds;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::int32_t portId = nextPortId++;
        portIds.push_back(portId);
        client.registerPort(ports[i].definition(portId));
        const auto dir = ports[i].direction();
        if (dir == portDirection::inout || !drivenByFunction(dir)) {
            outIds.push_back(portId);
            sentPorts.push_back(i);
        }
        if (drivenByFunction(dir)) {
            inIds.push_back(portId);
            drivenPorts[portId] = i;
        }
    }
    client.registerFunction(functionId, functionName, static_cast<std::int8_t>(precision), outIds, inIds);

    for (const auto& trigger : triggers) {
        triggerC* t = trigger.get();
        // Only an edge needs the bit as it was; a real has none to read.
        t->last = t->when == edge::any ? std::uint8_t(codeX) : t->signal->edgeCode();
        t->callback = simulator.onChange(*t->signal, [this, t] { onChange(*t); });
    }
    if (startTime)
        scheduleAt(*startTime);
}

bool bindingC::drivenByFunction(portDirection dir) const {
    return dir == portDirection::inout ||
           (how == role::testBench ? dir == portDirection::input : dir == portDirection::output);
}

void bindingC::onChange(triggerC& trigger) {
    if (trigger.when == edge::any) {
        if (!stopped && session.alive())
            askForCall();
        return;
    }
    const std::uint8_t code = trigger.signal->edgeCode();
    const edgeLevel now = levelOfCode(code);
    const edgeLevel before = levelOfCode(std::exchange(trigger.last, code));
    if (stopped || !session.alive())
        return;
    const edgeLevel to = trigger.when == edge::rising ? edgeLevel::one : edgeLevel::zero;
    if (now != to || before == to)
        return;
    // An edge keeps the values of this very moment; the assignments that the edge itself causes come
    // later in the step and belong to the next call.
    if (!edgeValues)
        edgeValues = sample();
    askForCall();
}

void bindingC::askForCall() {
    if (readWriteCallback != nullptr)
        return;
    readWriteCallback = simulator.atReadWrite([this] {
        readWriteCallback.reset();
        if (!stopped && session.alive())
            call();
    });
}

void bindingC::scheduleAt(std::int64_t time) {
    cancelTimedCall();
    const std::int64_t now = simulator.now();
    if (time == now) {
        askForCall();
        return;
    }
    timedCallback = simulator.after(time - now, [this] {
        timedCallback.reset();
        // At the start of the step the step's own assignments have not happened yet; the call waits
        // for the read-write phase, which sees them.
        if (!stopped && session.alive())
            askForCall();
    });
}

void bindingC::cancelTimedCall() {
    if (timedCallback)
        timedCallback->cancel();
    timedCallback.reset();
}

std::vector<std::vector<std::uint8_t>> bindingC::sample() const {
    std::vector<std::vector<std::uint8_t>> values;
    values.reserve(sentPorts.size());
    for (std::size_t i : sentPorts)
        values.push_back(ports[i].read());
    return values;
}

void bindingC::call() {
    const std::int64_t now = simulator.now();
    if (now != stepOfCalls) {
        stepOfCalls = now;
        callsInStep = 0;
    }
    // One call per binding is made in each round of a step's calls, so this counts the rounds.
    if (++callsInStep > maxCallsPerStep) {
        session.fail(sessionC::exitZelmarError, "the calls at " + timeText(now, precision) + " do not settle: " +
                                                    std::to_string(maxCallsPerStep) +
                                                    " rounds of calls in one time step, each changing a signal "
                                                    "that asks for another");
        return;
    }
    auto values = edgeValues ? std::move(*edgeValues) : sample();
    edgeValues.reset();
    struct keptReplyC {
        callReplyC& spare;
        callReplyC reply;
        explicit keptReplyC(callReplyC& spare) : spare(spare), reply(std::move(spare)) {}
        ~keptReplyC() { spare = std::move(reply); }
    } kept(spareReply);
    callReplyC& reply = kept.reply;
    try {
        serverConnectionC& client = session.client();
        // Only values the server does not hold already are sent; all of it leaves in the one flush
        // that sends the call.
        for (std::size_t k = 0; k < sentPorts.size(); ++k) {
            const std::int32_t id = portIds[sentPorts[k]];
            auto& held = known[id];
            if (held != values[k]) {
                // Sent from where the binding keeps it: a map entry stays where it is, and the
                // value stays unchanged until the reply below, which flushes the queue first.
                held = std::move(values[k]);
                client.portValueRef(id, held);
            }
        }
        client.call(functionId, now);
        session.readReply(options.timeout, reply);
    } catch (const std::string& text) {
        if (session.timedOut()) {
            session.fail(sessionC::exitLostConnection,
                         "no reply from Vindar (" + session.transportText() + ") within " +
                             timeoutText(*options.timeout) + " while calling " + functionName + " at " +
                             timeText(now, precision) + ": the host is busy or hung (-timeout)");
        } else {
            // Why the server ended the connection is on the host's side of it: the status keeps the
            // last socket connection's reason, while a pipe connection's shows only in the trace.
            const char* why = session.overPipe()
                                  ? " (the host tells why in its trace, with VINDAR_TRACE set there)"
                                  : " (the host tells why: vindar('status') there, or its trace with VINDAR_TRACE set)";
            session.fail(sessionC::exitLostConnection,
                         "lost the connection to Vindar (" + session.transportText() + ") while calling " +
                             functionName + " at " + timeText(now, precision) + ": " + text + why);
        }
        return;
    }
    ++answered;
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
        try {
            ports[driven->second].write(value.bytes);
        } catch (const std::string& text) {
            // A value the port's subtype cannot hold (an integer outside its range) is the function's
            // fault, and writing it would stop the simulator with an error of its own.
            session.fail(sessionC::exitZelmarError, "Zelmar function " + functionName + " failed at " +
                                                        timeText(now, precision) + ": " + text);
            return;
        }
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
    // The callbacks themselves stay until the binding goes: one of them may be running now.
    for (const auto& t : triggers)
        if (t->callback)
            t->callback->cancel();
    cancelTimedCall();
    if (readWriteCallback)
        readWriteCallback->cancel();
    for (const auto& [id, index] : drivenPorts)
        ports[index].stopDriving();
}

}  // namespace tresso::binding
