// call_profile: a fixed number of copied-port calls and nothing else, for an instruction count.
//
//   call_profile [--ports N] [--width W] [--calls C] [--simulators S] [--via tcp|pipe] [--module-dir DIR]
//
// call_bench times its rows against deadlines, so under an instruction counter (valgrind's callgrind,
// which slows a program fifty-fold) a row makes however many calls fit; this program makes exactly
// the calls it is told, so that two runs that differ only in the number of ports differ only by
// what each further port costs every thread of the call. Run it twice with different counts and
// take the difference per call, e.g.
//   valgrind --tool=callgrind --separate-threads=yes build/bin/call_profile --ports 256 --calls 200
// With --simulators S, S simulators on threads of their own each make C calls at once: a fixed
// load of many simulators for a sampling profiler to look at.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/simulator.h"
#include "bench/vindar_rig.h"

using namespace vindar::bench;

int main(int argc, char** argv) {
    callShapeC shape{4, 32, true};
    std::size_t calls = 100;
    int simulators = 1;
    std::string moduleDir;
    std::string via = "tcp";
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
        else if (a == "--simulators")
            simulators = std::stoi(v);
        else if (a == "--module-dir")
            moduleDir = v;
        else if (a == "--via")
            via = v;
        else {
            std::cerr << "usage: call_profile [--ports N] [--width W] [--calls C] [--simulators S] [--via tcp|pipe] [--module-dir DIR]\n";
            return 2;
        }
    }
    if (shape.ports < 1 || shape.ports > 1024 || shape.width < 1 || simulators < 1 || simulators > 256 ||
        (via != "tcp" && via != "pipe")) {
        std::cerr << "call_profile: ports must be 1 to 1024, the width at least 1, simulators 1 to 256 and the way tcp "
                     "or pipe\n";
        return 2;
    }
    if (moduleDir.empty()) moduleDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    try {
        vindarRigC rig(moduleDir, "bench_invert");
        if (via == "tcp") {
            rig.startSocketServer();
        } else if (std::string why; !rig.startPipeServer(why)) {
            throw "the pipe server did not start: " + why;
        }
        std::vector<std::unique_ptr<benchSimulatorC>> sims;
        for (int s = 0; s < simulators; ++s)
            sims.push_back(
                std::make_unique<benchSimulatorC>(via == "tcp" ? rig.connectTcp() : rig.connectPipe(), shape, "bench_copy"));
        std::vector<std::string> failures(sims.size());
        std::vector<std::thread> threads;
        for (std::size_t s = 0; s < sims.size(); ++s)
            threads.emplace_back([&, s] {
                try {
                    for (std::size_t i = 0; i < calls; ++i) sims[s]->call();
                } catch (const std::string& text) {
                    failures[s] = text;
                }
            });
        for (std::thread& t : threads) t.join();
        for (const std::string& failure : failures)
            if (!failure.empty()) throw failure;
        std::cout << simulators << " x " << calls << " calls of " << shape.ports << "+" << shape.ports << " ports of " << shape.width << "\n";
    } catch (const std::string& text) {
        std::cerr << "call_profile: " << text << "\n";
        return 1;
    }
    return 0;
}
