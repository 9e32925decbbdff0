// call_profile: a fixed number of copied-port calls and nothing else, for an instruction count.
//
//   call_profile [--ports N] [--width W] [--calls C] [--module-dir DIR]
//
// call_bench times its rows against deadlines, so under an instruction counter (valgrind's callgrind,
// which slows a program fifty-fold) a row makes however many calls fit; this program makes exactly
// the calls it is told, so that two runs that differ only in the number of ports differ only by
// what each further port costs every thread of the call. Run it twice with different counts and
// take the difference per call, e.g.
//   valgrind --tool=callgrind --separate-threads=yes build/bin/call_profile --ports 256 --calls 200
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/simulator.h"
#include "bench/vindar_rig.h"

using namespace vindar::bench;

int main(int argc, char** argv) {
    callShapeC shape{4, 32, true};
    std::size_t calls = 100;
    std::string moduleDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "call_profile: " << a << " needs a value\n";
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--ports")
            shape.ports = std::stoi(v);
        else if (a == "--width")
            shape.width = std::stoi(v);
        else if (a == "--calls")
            calls = std::stoull(v);
        else if (a == "--module-dir")
            moduleDir = v;
        else {
            std::cerr << "usage: call_profile [--ports N] [--width W] [--calls C] [--module-dir DIR]\n";
            return 2;
        }
    }
    if (shape.ports < 1 || shape.ports > 1024 || shape.width < 1) {
        std::cerr << "call_profile: ports must be 1 to 1024 and the width at least 1\n";
        return 2;
    }
    if (moduleDir.empty()) moduleDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    try {
        vindarRigC rig(moduleDir, "bench_invert");
        rig.startSocketServer();
        benchSimulatorC sim(rig.connectTcp(), shape, "bench_copy");
        for (std::size_t i = 0; i < calls; ++i) sim.call();
        std::cout << calls << " calls of " << shape.ports << "+" << shape.ports << " ports of " << shape.width << "\n";
    } catch (const std::string& text) {
        std::cerr << "call_profile: " << text << "\n";
        return 1;
    }
    return 0;
}
