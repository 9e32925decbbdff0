// simulatorProcessC: one simulator of a benchmark row in a process of its own, as a real one runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bench/latency_stats.h"
#include "bench/simulator.h"

namespace vindar::bench {

// The figures a simulator process sends back once its stretch is over.
struct simulatorRunC {
    latencyStatsC calls;
    double seconds = 0;           // from the go to its last call
    std::uint64_t switches = 0;   // its context switches over that stretch
};

// Starts this very program again (/proc/self/exe) with --simulator-process: the child connects to
// the server's TCP port, registers the shape's ports and function and warms up, then says so and
// waits. go lets it call for the given stretch, and result reads what it measured. Every wait for
// the child is bounded: a child that hangs or dies fails the row with a text.
//
// Several of these at once are what several simulators are: each has its processes' spin places,
// its own allocator and its own scheduling, where threads of one process share all of them.
class simulatorProcessC {
public:
    // compute: the work between two calls (benchSimulatorC::run).
    simulatorProcessC(std::uint16_t port, const callShapeC& shape, const std::string& function, std::size_t warmup,
                      std::chrono::milliseconds stretch,
                      std::chrono::microseconds compute = std::chrono::microseconds(0));
    ~simulatorProcessC();
    simulatorProcessC(const simulatorProcessC&) = delete;
    simulatorProcessC& operator=(const simulatorProcessC&) = delete;

    void waitReady();
    void go();
    simulatorRunC result();

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::chrono::milliseconds stretch;
};

// The child's side: what call_bench runs when started with --simulator-process. argv holds the
// words after that flag: port, ports, width, function, warm-up calls, stretch in milliseconds, work
// between calls in microseconds.
// Answers the process's exit status.
int runSimulatorProcess(int argc, char** argv);

// The wait setting a simulator process takes from its environment, where call_bench --wait puts it.
inline constexpr const char* simulatorWaitVariable = "CALL_BENCH_WAIT";

}  // namespace vindar::bench
