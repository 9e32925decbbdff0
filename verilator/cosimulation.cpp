// cosimulationC: what a C++ main around a Verilated model needs to bind its instances to Zelmar
// functions.
#include "verilator/cosimulation.h"

#include "binding/session.h"
#include "verilator/port_description.h"
#include "verilator/verilated_instance.h"
#include "verilator/verilated_simulator.h"

#ifdef __SANITIZE_ADDRESS__
// Verilator's run-time keeps the names it makes for the scopes of a model that is not inlined
// (Verilated::catName, called by the model's symbol table) for good; they are no leak of a program's.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:Verilated::catName\n"; }
#endif

namespace tresso::verilator {

const char* version() { return VINDAR_VERSION; }

// The session keeps to the simulator it is given here, so the simulator must be created first; the
// header's member order ensures that, and destroys the session before it.
cosimulationC::cosimulationC(VerilatedContext& c, std::function<void()> evalStep, std::function<void()> endStep)
    : context(c), simulator(std::make_unique<verilatedSimulatorC>(c, std::move(evalStep), std::move(endStep))),
      session(std::make_unique<binding::sessionC>(*simulator)) {}

cosimulationC::~cosimulationC() { close(); }

void cosimulationC::bind(const std::string& instance, const std::string& function, bool component,
                         const std::string& options) {
    if (!session->alive())
        return;
    std::unique_ptr<verilatedInstanceC> found;
    try {
        found = verilatedInstanceC::find(*simulator, portDescriptionC::registered(), instance);
    } catch (const std::string& text) {
        session->fail(binding::sessionC::exitBadUse, text);
        return;
    }
    if (function.empty()) {
        session->fail(binding::sessionC::exitBadUse, instance + ": the function name is empty");
        return;
    }
    simulator->evaluateStart();
    session->bind(std::move(found), function,
                  component ? binding::bindingC::role::component : binding::bindingC::role::testBench, options);
}

void cosimulationC::bindTestBench(const std::string& instance, const std::string& function, const std::string& options) {
    bind(instance, function, false, options);
}

void cosimulationC::bindComponent(const std::string& instance, const std::string& function, const std::string& options) {
    bind(instance, function, true, options);
}

// The session takes a pointer so that null can stand for every binding, as unbindAll() uses it.
void cosimulationC::unbind(const std::string& instance) { session->unbind(&instance); }

void cosimulationC::unbindAll() { session->unbind(nullptr); }

void cosimulationC::eval() { simulator->step(); }

std::optional<std::uint64_t> cosimulationC::nextCallTime() const { return simulator->nextTimedCall(); }

bool cosimulationC::finished() const { return simulator->finished(); }

int cosimulationC::exitCode() const { return simulator->exitStatus(); }

void cosimulationC::close() { session->close(); }

}  // namespace tresso::verilator
