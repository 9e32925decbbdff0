// The generic main of a Verilated design co-simulated with Zelmar: it binds the instances that its
// command line names, then drives the model's evaluation, its time and the calls to the end.
//
//   SIMULATION [--zelmartb INSTANCE FUNCTION OPTIONS]... [--zelmarcp INSTANCE FUNCTION OPTIONS]...
//              [+PLUSARG]... [+verilator+...]...
//
// Built once per design (tresso_verilate in CMake) with TRESSO_MODEL naming the model's class and
// TRESSO_MODEL_HEADER its header. Exits with the code of the binding's failure, else 0. A command line
// that cannot be taken is a bad use of the binding, exit 3 as for a bad option (2 means a lost
// connection to every binding).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <verilated.h>

#include TRESSO_MODEL_HEADER
#include "verilator/cosimulation.h"

#define TRESSO_STRING(x) #x
#define TRESSO_NAME_OF(x) TRESSO_STRING(x)
#define TRESSO_MODEL_NAME TRESSO_NAME_OF(TRESSO_MODEL)

namespace {

struct bindingArgsC {
    bool component;
    std::string instance, function, options;
};

void printUsage(std::FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s [--zelmartb INSTANCE FUNCTION OPTIONS]... [--zelmarcp INSTANCE FUNCTION OPTIONS]...\n"
                 "       [+PLUSARG]... [+verilator+...]...\n"
                 "  Runs the Verilated design %s with each INSTANCE (tb.dut) bound to the Zelmar FUNCTION as\n"
                 "  its test bench or as a component; OPTIONS as for $zelmartb (-socket [HOST:]PORT, -pipe,\n"
                 "  -rising SIGNAL, ...). The rest goes to the design.\n"
                 "  --help: this text; --version: the version.\n",
                 program, TRESSO_MODEL_NAME);
}

int usage(const char* program, const std::string& why) {
    std::fprintf(stderr, "tresso: %s\n", why.c_str());
    printUsage(stderr, program);
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout, argv[0]);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (Vindar) %s\nVerilated by %s %s\n", argv[0], tresso::verilator::version(),
                    Verilated::productName(), Verilated::productVersion());
        return 0;
    }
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
