// The generic main of a Verilated design co-simulated with Zelmar: it binds the instances that its
// command line names, then drives the model's evaluation, its time and the calls to the end.
//
//   SIMULATION [--zelmartb INSTANCE FUNCTION OPTIONS]... [--zelmarcp INSTANCE FUNCTION OPTIONS]...
//              [+PLUSARG]... [+verilator+...]...
//
// Built once per design (tresso_verilate in CMake) with TRESSO_MODEL naming the model's class and
// TRESSO_MODEL_HEADER its header. Exits with the code of the binding's failure, else 0.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <verilated.h>

#include TRESSO_MODEL_HEADER
#include "verilator/cosimulation.h"

namespace {

struct bindingArgsC {
    bool component;
    std::string instance, function, options;
};

int usage(const char* program, const std::string& why) {
    std::printf("tresso: %s\n", why.c_str());
    std::printf("tresso: usage: %s [--zelmartb INSTANCE FUNCTION OPTIONS]... [--zelmarcp INSTANCE FUNCTION OPTIONS]... "
                "[+PLUSARG]...\n",
                program);
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<bindingArgsC> bindings;
    // What is not a binding goes to the model: its plusargs and Verilator's own +verilator+ words.
    std::vector<char*> modelArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--zelmartb" || arg == "--zelmarcp") {
            if (argc - i - 1 < 3)
                return usage(argv[0], arg + " needs an instance, a function name and an options text");
            bindings.push_back({arg == "--zelmarcp", argv[i + 1], argv[i + 2], argv[i + 3]});
            i += 3;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage(argv[0], "unknown argument '" + arg + "'");
        } else {
            modelArgs.push_back(argv[i]);
        }
    }

    auto context = std::make_unique<VerilatedContext>();
    context->commandArgs(static_cast<int>(modelArgs.size()), modelArgs.data());
#if VM_TRACE
    // The design's own $dumpfile and $dumpvars write the waveform.
    context->traceEverOn(true);
#endif
    auto model = std::make_unique<TRESSO_MODEL>(context.get());
    tresso::verilator::cosimulationC cosim(*context, *model);
    for (const bindingArgsC& b : bindings) {
        if (b.component)
            cosim.bindComponent(b.instance, b.function, b.options);
        else
            cosim.bindTestBench(b.instance, b.function, b.options);
    }
    return cosim.run(*model);
}
