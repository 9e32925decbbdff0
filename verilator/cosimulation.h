// cosimulationC: what a C++ main around a Verilated model needs to bind its instances to Zelmar
// functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <verilated.h>

namespace tresso::binding {
class sessionC;
}

namespace tresso::verilator {

class verilatedSimulatorC;

// The version of the binding (Vindar's).
const char* version();

// The whole of a main:
//
//     auto context = std::make_unique<VerilatedContext>();
//     context->commandArgs(argc, argv);
//     auto top = std::make_unique<Vfir_tb>(context.get());
//     tresso::verilator::cosimulationC cosim(*context, *top);
//     cosim.bindComponent("fir_tb.model", "fir", "-pipe -rising clk");
//     return cosim.run(*top);
//
// or, for a main that moves time itself, cosim.eval() in place of top->eval() and
// cosim.nextCallTime() for the timed calls the functions ask for.
//
// The options and their meaning are those of $zelmartb and $zelmarcp. A failure prints "tresso: "
// and its reason, ends the bindings and makes finished() true; exitCode() is then 1 for a failed
// Zelmar function, 2 for a connection that could not be opened or was lost, 3 for a bad option or a
// port the binding cannot carry.
class cosimulationC {
public:
    template <class Model>
    cosimulationC(VerilatedContext& context, Model& model)
        : cosimulationC(context, [&model] { model.eval_step(); }, [&model] { model.eval_end_step(); }) {}
    // evalStep and endStep: the model's eval_step() and eval_end_step(), which together make eval().
    cosimulationC(VerilatedContext& context, std::function<void()> evalStep, std::function<void()> endStep);
    ~cosimulationC();
    cosimulationC(const cosimulationC&) = delete;
    cosimulationC& operator=(const cosimulationC&) = delete;

    // The function plays the test bench of the instance: it gets the outputs and drives the inputs.
    void bindTestBench(const std::string& instance, const std::string& function, const std::string& options);
    // The function plays the instance: it gets the inputs and drives the outputs.
    void bindComponent(const std::string& instance, const std::string& function, const std::string& options);
    // Ends one instance's binding, or every binding (the connection closes when none is left).
    void unbind(const std::string& instance);
    void unbindAll();

    // One time step at the context's current time: the model's evaluation, then the calls it asks
    // for, each followed by another evaluation in the same step until nothing more is asked for.
    void eval();
    // The next time (in ticks of the precision) at which a function asked to be called.
    std::optional<std::uint64_t> nextCallTime() const;

    bool finished() const;
    int exitCode() const;
    // A clean goodbye to the server; the destructor says it too.
    void close();

    // Runs the model to its end: evaluates, then moves time to the model's next event or the next
    // timed call, whichever comes first, until $finish, a failure, or nothing left to happen. Calls
    // the model's final() and answers the exit code.
    template <class Model>
    int run(Model& model) {
        while (!context.gotFinish() && !finished()) {
            eval();
            if (context.gotFinish() || finished())
                break;
            std::optional<std::uint64_t> next = nextCallTime();
            if (model.eventsPending() && (!next || model.nextTimeSlot() < *next))
                next = model.nextTimeSlot();
            if (!next)
                break;
            context.time(*next);
        }
        model.final();
        close();
        return exitCode();
    }

private:
    void bind(const std::string& instance, const std::string& function, bool component, const std::string& options);

    VerilatedContext& context;
    std::unique_ptr<verilatedSimulatorC> simulator;
    std::unique_ptr<binding::sessionC> session;
};

}  // namespace tresso::verilator
