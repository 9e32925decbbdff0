// A main of a user's own around a Verilated model: it moves the clock itself and lets the binding
// call the function in the steps between.
//   own_main OPTIONS CYCLES [UNBIND_AFTER]   (ends the binding after that many cycles; the run goes on)
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <verilated.h>

#include "Vaccumulator_own_main.h"
#include "verilator/cosimulation.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 9;
    auto context = std::make_unique<VerilatedContext>();
    auto top = std::make_unique<Vaccumulator_own_main>(context.get());
    tresso::verilator::cosimulationC cosim(*context, *top);
    cosim.bindTestBench("accumulator", "stepper", argv[1]);
    const int cycles = std::atoi(argv[2]);
    const int unbindAfter = argc > 3 ? std::atoi(argv[3]) : -1;
    for (int half = 0; half < 2 * cycles && !cosim.finished(); ++half) {
        if (half == 2 * unbindAfter)
            cosim.unbind("accumulator");
        top->clk = !top->clk;
        cosim.eval();
        if (top->clk)
            std::printf("total=%d at %d\n", int(top->total), int(context->time()));
        context->timeInc(5);
    }
    top->final();
    cosim.close();
    return cosim.exitCode();
}
