// call_bench: the cost of a Vindar call round trip, as ratios against the raw transport of the same run.
//
//   call_bench [--quick] [--rows LIST] [--memory] [--memory-calls N] [--json FILE] [--module-dir DIR]
//              [--wait auto|never|always]
//
// LIST is a comma list of call, spaced, gaps, ports, width, simulators, program, pipe (default: all); the
// two baselines always run, since every figure is a ratio against them. --memory adds the row that
// makes a million calls (or N) and compares the resident size before and after. --quick runs every
// row with a handful of calls, to show that the program works, not to measure. --json FILE also
// writes the plot beside it (FILE with .svg in place of its extension). The simulators rows start
// the program again with --simulator-process for each of their simulators (simulator_process.h).
// --wait sets the wait policy of the host and of every simulator process (platform/wait_policy.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <latch>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/inverting_function.h"
#include "bench/latency_stats.h"
#include "bench/plot.h"
#include "bench/pipe_echo.h"
#include "bench/raw_ping_pong.h"
#include "bench/report.h"
#include "bench/resident_memory.h"
#include "bench/simulator.h"
#include "bench/simulator_process.h"
#include "bench/vindar_rig.h"
#include "bench/zelmar_program.h"
#include "platform/wait_policy.h"

using namespace vindar::bench;

namespace {

const char* const functionName = "bench_invert";
const char* const copyingName = "bench_copy";

struct optionsC {
    bool quick = false;
    bool memory = false;
    std::uint64_t memoryCalls = 1'000'000;
    std::set<std::string> rows{"call", "spaced", "gaps", "ports", "width", "simulators", "program", "pipe"};
    std::string json;
    std::string moduleDir;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "call_bench: " << problem << "\n"
              << "usage: call_bench [--quick] [--rows call,spaced,gaps,ports,width,simulators,program,pipe] [--memory]\n"
                 "                  [--memory-calls N] [--json FILE] [--module-dir DIR] [--wait auto|never|always]\n";
    std::exit(2);
}

optionsC parse(int argc, char** argv) {
    optionsC o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--memory") {
            o.memory = true;
        } else if (a == "--memory-calls") {
            o.memory = true;
            o.memoryCalls = std::stoull(value());
        } else if (a == "--json") {
            o.json = value();
        } else if (a == "--module-dir") {
            o.moduleDir = value();
        } else if (a == "--rows") {
            o.rows.clear();
            std::stringstream list(value());
            for (std::string row; std::getline(list, row, ',');) {
                static const std::set<std::string> known{"call", "spaced", "gaps", "ports", "width", "simulators", "program",
                                                         "pipe"};
                if (!known.count(row)) usage("unknown row " + row);
                o.rows.insert(row);
            }
        } else if (a == "--wait") {
            const std::string mode = value();
            vindar::waitModeE parsed;
            if (!vindar::parseWaitMode(mode, parsed)) usage("--wait takes auto, never or always, not " + mode);
            vindar::setWaitMode(parsed);
            // The simulator processes are this program again: they take it from their environment.
            ::setenv(simulatorWaitVariable, mode.c_str(), 1);
        } else if (a == "--help" || a == "-h") {
            usage("the cost of a call round trip against the raw transport");
        } else {
            usage("unknown argument " + a);
        }
    }
    if (o.moduleDir.empty()) o.moduleDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    return o;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// Budgets: a full run measures each row for up to a few seconds; a quick one only shows it works.
struct plansC {
    budgetC baseline, call, large, spaced;
    std::chrono::milliseconds simulatorsTime;
};

plansC plansFor(bool quick) {
    using ms = std::chrono::milliseconds;
    if (quick) return {{300, ms(300), 20}, {200, ms(500), 20}, {10, ms(500), 2}, {3, ms(1000), 1}, ms(200)};
    return {{50000, ms(3000), 500}, {30000, ms(5000), 300}, {2000, ms(5000), 20}, {100, ms(5000), 2}, ms(3000)};
}

void fill(rowC& row, const latencyStatsC& stats) {
    row.calls = stats.count();
    row.medianUs = stats.median() / 1000.0;
    row.p99Us = stats.percentile(99.0) / 1000.0;
}

// A row's own calls and the raw round trips it is compared with, measured in turns.
struct slicedC {
    latencyStatsC calls, base, sized;
    std::uint64_t switches = 0;  // context switches during the call slices only
    std::uint64_t callLoops = 0;  // round trips of the call slices, warm-up included
    double hostSeconds = 0;       // processor time of Zelmar's thread during the call slices
    bool hostMeasured = false;
};

class benchC {
public:
    explicit benchC(const optionsC& options) : options(options), plans(plansFor(options.quick)) {
        report.mode = options.quick ? "quick" : "full";
        report.started = utcNow();
    }

    int run() {
        baselines();
        vindarRigC rig(options.moduleDir, functionName);
        rig.startSocketServer();
        hostRig = &rig;
        if (wants("call")) {
            callRow(rig, "tcp", {4, 32}, "call, 4+4 ports of 32");
            // The same call against a raw ping-pong whose ends spin: the floor of a TCP round trip.
            callRow(rig, "tcp", {4, 32}, "call, 4+4 ports of 32", "spinning", rawTransport::tcpSpinning);
            callRow(rig, "tcp", boundedShape, "call, 4+4 ports of 32, bounded", "bounded");
        }
        if (wants("spaced")) spacedRow(rig);
        if (wants("gaps"))
            for (int gap : gapsUs) gapRow(rig, gap);
        // The port and width rows call a function that only hands its inputs back, so that they
        // show what each further port and value costs the link, not the function.
        if (wants("ports")) {
            std::vector<callShapeC> shapes;
            for (int n : portCounts) shapes.push_back({n, 32, true});
            seriesRows(rig, "ports", shapes);
        }
        if (wants("width")) seriesRows(rig, "width", widthShapes());
        if (wants("simulators"))
            for (int n : simulatorCounts) simulatorsRow(rig, n);
        if (wants("program")) programRow();
        hostRig = nullptr;
        if (options.memory) memoryRow(rig);
        if (wants("pipe")) pipeRows(rig);
        rig.stopServer();
        judge();

        report.printTable(std::cout);
        if (!options.json.empty()) {
            std::ofstream out(options.json);
            report.writeJson(out);
            if (!out) {
                std::cerr << "call_bench: could not write " << options.json << "\n";
                return 1;
            }
            // The picture goes beside the figures: out.json gets out.svg.
            std::filesystem::path picture(options.json);
            picture.replace_extension(".svg");
            std::ofstream svg(picture);
            writeSvg(report, svg);
            if (!svg) {
                std::cerr << "call_bench: could not write " << picture.string() << "\n";
                return 1;
            }
        }
        return 0;
    }

private:
    bool wants(const char* row) const { return options.rows.count(row) != 0; }

    static constexpr int portCounts[] = {1, 4, 16, 64, 256};
    static constexpr int widths[] = {1, 1024, 65536};
    static constexpr int simulatorCounts[] = {1, 4, 16};
    static constexpr int gapsUs[] = {0, 50, 100, 300, 1000, 5000};

    // The call of the call rows, with its reply read under a time limit as a binding under -timeout
    // reads it: what the limit costs beside the row without one.
    static constexpr callShapeC boundedShape{.ports = 4, .width = 32, .copies = false, .bounded = true};

    // The width series: 4+4 copied ports of each width.
    static std::vector<callShapeC> widthShapes() {
        std::vector<callShapeC> shapes;
        for (int w : widths) shapes.push_back({4, w, true});
        return shapes;
    }

    // Zelmar's processor time so far; 0 when the row's host is not the embedded one.
    double hostSeconds() { return hostRig ? hostRig->hostThreadSeconds() : 0.0; }

    // A full run takes minutes: each row shows on the error stream as soon as it is measured.
    void add(const rowC& row) {
        std::cerr << "call_bench: " << row.name << " (" << row.transport << "): ";
        if (row.available)
            std::cerr << row.calls << " calls, median " << row.medianUs.value_or(0) << " us\n";
        else
            std::cerr << "not available\n";
        report.rows.push_back(row);
    }

    // The whole-run baselines: the yardstick rows at the top of the table.
    void baselines() {
        for (auto [transport, name] : {std::pair{rawTransport::tcp, "tcp"}, std::pair{rawTransport::unixStream, "unix"},
                                       std::pair{rawTransport::sharedRing, "ring"}}) {
            rowC row{.group = "baseline", .name = std::string("raw ping-pong 13/1 bytes"), .transport = name};
            row.requestBytes = 13;
            row.replyBytes = 1;
            rawPingPongC& raw = smallRaw(transport);
            const std::uint64_t before = contextSwitches();
            fill(row, raw.run(plans.baseline));
            row.switchesPerCall = static_cast<double>(contextSwitches() - before) /
                                  static_cast<double>(row.calls + plans.baseline.warmup);
            row.ratio = 1.0;
            row.baseUs = row.medianUs;
            row.callsPerSecond = 1e6 / *row.medianUs;
            add(row);
        }
    }

    rawPingPongC& smallRaw(rawTransport transport) {
        auto& raw = transport == rawTransport::tcp           ? tcpSmall
                    : transport == rawTransport::sharedRing  ? ringSmall
                    : transport == rawTransport::tcpSpinning ? spinningSmall
                                                             : unixSmall;
        if (!raw) raw = std::make_unique<rawPingPongC>(transport, 13, 1);
        return *raw;
    }

    // One row of a series measured in turns with the others: the raw ping-pong of the row's own
    // bytes (when sized is given), the budget of its calls, and the calls themselves.
    struct turnC {
        const callShapeC* sized;
        budgetC budget;
        std::function<latencyStatsC(const budgetC&)> calls;
    };

    // A shared machine's load drifts within seconds, so a row is measured in slices: a slice of the
    // small baseline, a slice of the raw ping-pong with the row's own bytes (when sized is given), a
    // slice of calls, and again. Each ratio then compares figures taken side by side.
    template <class CallSlice>
    slicedC sliced(rawTransport transport, const callShapeC* sized, const budgetC& budget, CallSlice&& callSlice,
                   std::chrono::microseconds basePause = std::chrono::microseconds(0)) {
        std::vector<turnC> one{{sized, budget, std::forward<CallSlice>(callSlice)}};
        return std::move(slicedInTurns(transport, one, basePause).front());
    }

    // The rows of a series (the port counts, the widths) take turns slice by slice, so that a
    // drift of the machine's load falls on all of them alike.
    std::vector<slicedC> slicedInTurns(rawTransport transport, std::vector<turnC>& rows,
                                       std::chrono::microseconds basePause = std::chrono::microseconds(0)) {
        const std::size_t slices = options.quick ? 2 : 10;
        auto sliceOf = [slices](const budgetC& b) {
            return budgetC{std::max<std::size_t>(1, b.calls / slices), b.time / slices, b.warmup};
        };
        std::vector<std::unique_ptr<rawPingPongC>> sameBytes;
        for (const turnC& row : rows)
            sameBytes.push_back(row.sized ? std::make_unique<rawPingPongC>(transport, row.sized->requestBytes(),
                                                                           row.sized->replyBytes())
                                          : nullptr);
        std::vector<slicedC> out(rows.size());
        for (std::size_t i = 0; i < slices; ++i) {
            // The first slice pays for first use; later ones only warm the caches up again after the
            // raw ping-pong, so that a row of slow calls keeps its time for measuring.
            auto warmed = [i](budgetC b) {
                if (i > 0) b.warmup = std::min<std::size_t>(b.warmup, 3);
                return b;
            };
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const budgetC slice = sliceOf(rows[r].budget);
                // A spaced row is compared with a raw ping-pong spaced the same way, in slices of its
                // own size.
                const budgetC baseSlice = basePause.count() > 0 ? slice : sliceOf(plans.baseline);
                slicedC& m = out[r];
                m.base.append(smallRaw(transport).run(warmed(baseSlice), basePause));
                if (sameBytes[r]) m.sized.append(sameBytes[r]->run(warmed(slice)));
                const budgetC callBudget = warmed(slice);
                const double hostBefore = hostSeconds();
                const std::uint64_t before = contextSwitches();
                const latencyStatsC calls = rows[r].calls(callBudget);
                m.switches += contextSwitches() - before;
                m.hostSeconds += hostSeconds() - hostBefore;
                m.hostMeasured = hostRig != nullptr;
                m.callLoops += calls.count() + callBudget.warmup;
                m.calls.append(calls);
            }
        }
        return out;
    }

    void finish(rowC& row, const slicedC& m) {
        fill(row, m.calls);
        row.baseUs = m.base.median() / 1000.0;
        row.ratio = *row.medianUs / *row.baseUs;
        if (m.sized.count() > 0) row.sized = m.calls.median() / m.sized.median();
        row.switchesPerCall = static_cast<double>(m.switches) / static_cast<double>(std::max<std::uint64_t>(1, m.callLoops));
        if (m.hostMeasured) row.hostUsPerCall = m.hostSeconds * 1e6 / static_cast<double>(std::max<std::uint64_t>(1, m.callLoops));
    }

    // base: the raw transport the row is compared with; by default the one under via.
    void callRow(vindarRigC& rig, const std::string& via, const callShapeC& shape, const std::string& name,
                 const std::string& group = "call", std::optional<rawTransport> base = std::nullopt) {
        rowC row{.group = group, .name = name, .transport = via, .ports = shape.ports, .width = shape.width,
                 .simulators = 1};
        row.requestBytes = shape.requestBytes();
        row.replyBytes = shape.replyBytes();
        const rawTransport transport = base ? *base : via == "tcp" ? rawTransport::tcp : rawTransport::unixStream;
        benchSimulatorC sim(via == "tcp" ? rig.connectTcp() : rig.connectPipe(), shape,
                            shape.copies ? copyingName : functionName);
        const bool large = shape.requestBytes() > 100'000;
        // The processor time of the whole process (simulator, connection thread, Zelmar's thread and
        // whatever else a call wakes) while the calls run, apart from the raw transport's slices.
        double used = 0;
        const std::uint64_t callsBefore = sim.calls();
        const slicedC m = sliced(transport, &shape, large ? plans.large : plans.call, [&](const budgetC& slice) {
            const double before = processSeconds();
            latencyStatsC stats = sim.run(slice);
            used += processSeconds() - before;
            return stats;
        });
        finish(row, m);
        row.callsPerSecond = 1e6 / *row.medianUs;
        if (group == "call" || group == "bounded") {
            std::ostringstream note;
            note.precision(3);
            note << "process: " << used * 1e6 / static_cast<double>(std::max<std::uint64_t>(1, sim.calls() - callsBefore))
                 << " us of processor time per call";
            row.note = note.str();
        }
        add(row);
    }

    // The rows of a series differ only in their shape, and what matters is the step from one to the
    // next: what a further port or value costs. So all of them are served over one connection, and
    // so by one connection thread, and they take turns. With a connection of its own, each row's
    // time also said where the new thread happened to run: a row took up to 60% more when it ran far
    // from Zelmar's thread, more than the ports themselves add from one row to the next.
    // Over the pipe, the raw yardstick is the shared ring that carries the pipe's bytes.
    void seriesRows(vindarRigC& rig, const std::string& group, const std::vector<callShapeC>& shapes,
                    const std::string& via = "tcp") {
        std::shared_ptr<tresso::serverConnectionC> link = via == "tcp" ? rig.connectTcp() : rig.connectPipe();
        std::vector<std::unique_ptr<benchSimulatorC>> sims;
        std::vector<turnC> turns;
        for (std::size_t k = 0; k < shapes.size(); ++k) {
            sims.push_back(std::make_unique<benchSimulatorC>(link, shapes[k], copyingName, static_cast<int>(k)));
            benchSimulatorC& sim = *sims.back();
            const bool large = shapes[k].requestBytes() > 100'000;
            turns.push_back({&shapes[k], large ? plans.large : plans.call,
                             [&sim](const budgetC& slice) { return sim.run(slice); }});
        }
        const std::vector<slicedC> measured =
            slicedInTurns(via == "tcp" ? rawTransport::tcp : rawTransport::sharedRing, turns);
        for (std::size_t k = 0; k < shapes.size(); ++k) {
            const callShapeC& shape = shapes[k];
            const std::string name =
                group == "ports" ? "ports: " + std::to_string(shape.ports) + "+" + std::to_string(shape.ports) + " of 32, copied"
                                 : "width: 4+4 ports of " + std::to_string(shape.width) + ", copied";
            rowC row{.group = group, .name = name, .transport = via, .ports = shape.ports, .width = shape.width,
                     .simulators = 1};
            row.requestBytes = shape.requestBytes();
            row.replyBytes = shape.replyBytes();
            finish(row, measured[k]);
            row.callsPerSecond = 1e6 / *row.medianUs;
            row.note = "the rows of this series share one connection and take turns";
            add(row);
        }
    }

    // Calls 20 ms apart: between two of them the manager's run has ended, so each call has to wake
    // the idle host through the thread-callback service.
    void spacedRow(vindarRigC& rig) {
        const callShapeC shape{4, 32};
        rowC row{.group = "spaced", .name = "call every 20 ms (idle host)", .transport = "tcp", .ports = 4,
                 .width = 32, .simulators = 1};
        row.requestBytes = shape.requestBytes();
        row.replyBytes = shape.replyBytes();
        benchSimulatorC sim(rig.connectTcp(), shape, functionName);
        const slicedC m = sliced(
            rawTransport::tcp, nullptr, plans.spaced,
            [&](const budgetC& slice) { return sim.run(slice, std::chrono::milliseconds(20)); },
            std::chrono::milliseconds(20));
        finish(row, m);
        row.note = "each call wakes the idle host through the callback service; base: a raw ping-pong 20 ms apart";
        add(row);
    }

    // One simulator, a process of its own, that computes for gap microseconds between its calls (a
    // busy loop, as a simulator evaluating its design), for the stretch of the simulators rows:
    // host is the processor time of this whole process per call (Zelmar's thread, the connection
    // thread, the manager), which is the host's alone while the simulator runs apart. Every row
    // after the first is compared with the first, which calls back to back.
    void gapRow(vindarRigC& rig, int gap) {
        const callShapeC shape{4, 32};
        rowC row{.group = "gaps", .name = "call after " + std::to_string(gap) + " us of work", .transport = "tcp",
                 .ports = 4, .width = 32, .simulators = 1};
        row.requestBytes = shape.requestBytes();
        row.replyBytes = shape.replyBytes();
        simulatorProcessC sim(rig.tcpPort(), shape, functionName, plans.call.warmup, plans.simulatorsTime,
                              std::chrono::microseconds(gap));
        sim.waitReady();
        const double before = processSeconds();
        sim.go();
        const simulatorRunC run = sim.result();
        const double used = processSeconds() - before;
        fill(row, run.calls);
        row.callsPerSecond = static_cast<double>(run.calls.count()) / std::max(run.seconds, 1e-9);
        row.hostUsPerCall = used * 1e6 / static_cast<double>(std::max<std::size_t>(1, run.calls.count()));
        const rowC* backToBack = report.find("gaps", "tcp", 4, 32);
        row.ratio = backToBack && backToBack->hostUsPerCall && gap > 0 ? *row.hostUsPerCall / *backToBack->hostUsPerCall
                                                                       : 1.0;
        row.note = "host: processor time of the host's process per call; ratio: that over the back-to-back row's";
        add(row);
    }

    // n simulators, each a process of its own with its own connection, as simulators are, call as
    // fast as they can for the same stretch of time; calls/s is the sum of all of them, x 1 sim
    // compares it with the row of one simulator, host is Zelmar's processor time per call, and cs
    // counts the switches of the server's process and of the simulators' over the stretch. Beside
    // them, n raw TCP ping-pongs of the same bytes run at once for as long: what the machine's
    // loopback and scheduler allow n pairs of threads that share nothing. (Simulators as threads of
    // this process would share its few places for long spins, its allocator and its scheduling.)
    void simulatorsRow(vindarRigC& rig, int n) {
        const callShapeC shape{4, 32};
        rowC row{.group = "simulators", .name = std::to_string(n) + " simulators at once, 4+4 of 32",
                 .transport = "tcp", .ports = 4, .width = 32, .simulators = n};
        row.requestBytes = shape.requestBytes();
        row.replyBytes = shape.replyBytes();
        std::vector<std::unique_ptr<simulatorProcessC>> sims;
        for (int i = 0; i < n; ++i)
            sims.push_back(std::make_unique<simulatorProcessC>(rig.tcpPort(), shape, functionName, plans.call.warmup,
                                                               plans.simulatorsTime));
        for (auto& sim : sims) sim->waitReady();

        latencyStatsC base = smallRaw(rawTransport::tcp).run(plans.baseline);
        const double hostBefore = hostSeconds();
        const std::uint64_t switchesBefore = contextSwitches();
        for (auto& sim : sims) sim->go();
        latencyStatsC all;
        double seconds = 0;
        std::uint64_t switches = 0;
        for (auto& sim : sims) {
            const simulatorRunC run = sim->result();
            all.append(run.calls);
            seconds = std::max(seconds, run.seconds);
            switches += run.switches;
        }
        const double hostUsed = hostSeconds() - hostBefore;
        switches += contextSwitches() - switchesBefore;
        base.append(smallRaw(rawTransport::tcp).run(plans.baseline));
        fill(row, all);
        row.baseUs = base.median() / 1000.0;
        row.callsPerSecond = static_cast<double>(all.count()) / std::max(seconds, 1e-9);
        row.switchesPerCall = static_cast<double>(switches) / static_cast<double>(std::max<std::size_t>(1, all.count()));
        row.hostUsPerCall = hostUsed * 1e6 / static_cast<double>(std::max<std::size_t>(1, all.count()));

        std::vector<std::unique_ptr<rawPingPongC>> raws;
        for (int i = 0; i < n; ++i)
            raws.push_back(std::make_unique<rawPingPongC>(rawTransport::tcp, shape.requestBytes(), shape.replyBytes()));
        std::vector<std::size_t> rawCalls(static_cast<std::size_t>(n));
        // The stats of each pair are kept for the length of the stretch, a bounded number of them.
        const budgetC rawBudget{std::size_t{4000000} / static_cast<std::size_t>(n), plans.simulatorsTime, plans.call.warmup};
        const double rawSeconds = together(n, [&](int i) {
            rawCalls[static_cast<std::size_t>(i)] = raws[static_cast<std::size_t>(i)]->run(rawBudget).count();
        });
        std::size_t rawTotal = 0;
        for (std::size_t c : rawCalls) rawTotal += c;
        row.rawCallsPerSecond = static_cast<double>(rawTotal) / rawSeconds;

        if (const rowC* one = report.find("simulators", "tcp", 4, 32, 1); one && n > 1) {
            row.speedup = *row.callsPerSecond / *one->callsPerSecond;
            row.rawSpeedup = *row.rawCallsPerSecond / *one->rawCallsPerSecond;
        } else if (n == 1) {
            row.speedup = 1.0;
            row.rawSpeedup = 1.0;
        }
        std::ostringstream note;
        note.precision(3);
        note << "calls/s: all simulators together; base: one raw TCP ping-pong, taken before and after; " << n
             << " raw TCP ping-pongs of the same bytes at once: " << *row.rawCallsPerSecond << " calls/s";
        row.note = note.str();
        add(row);
    }

    // Runs work(0) .. work(n-1) on n threads that all start at once, and answers the seconds from
    // their start to the end of the last. A failure of any of them is thrown once all have ended.
    template <class Work>
    static double together(int n, Work&& work) {
        std::vector<std::string> failures(static_cast<std::size_t>(n));
        // Blocking, not spinning: n waiting threads must not take the processors from what is
        // measured just before the start.
        std::latch ready(n), go(1);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                ready.count_down();
                go.wait();
                try {
                    work(i);
                } catch (const std::string& text) {
                    failures[static_cast<std::size_t>(i)] = text;
                } catch (const std::exception& e) {
                    failures[static_cast<std::size_t>(i)] = e.what();
                }
            });
        }
        ready.wait();
        const auto t0 = std::chrono::steady_clock::now();
        go.count_down();
        for (auto& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const std::string& f : failures)
            if (!f.empty()) throw f;
        return seconds;
    }

    // The host as users run it: the zelmar program with the module loaded, sitting in pause(Inf)
    // and serving the calls through its thread callbacks, beside the embedded host of the other rows.
    void programRow() {
        const callShapeC shape{4, 32, true};
        rowC row{.group = "program", .name = "program: 4+4 of 32, pause(Inf)", .transport = "tcp", .ports = 4,
                 .width = 32, .simulators = 1};
        row.requestBytes = shape.requestBytes();
        row.replyBytes = shape.replyBytes();
        zelmarProgramC program(options.moduleDir);
        benchSimulatorC sim(tresso::serverConnectionC::connect("127.0.0.1", program.port()), shape, copyingName);
        vindarRigC* embedded = hostRig;
        hostRig = nullptr;  // the program's Zelmar thread is in another process
        const slicedC m = sliced(rawTransport::tcp, &shape, plans.call, [&](const budgetC& slice) { return sim.run(slice); });
        hostRig = embedded;
        finish(row, m);
        row.callsPerSecond = 1e6 / *row.medianUs;
        row.note = "the zelmar program with vindar.zex, in pause(Inf); the function is the bench_copy module";
        add(row);
    }

    void memoryRow(vindarRigC& rig) {
        const callShapeC shape{4, 32};
        benchSimulatorC sim(rig.connectTcp(), shape, functionName);
        // The warm-up lets the allocator, the copy areas and the host arrays reach their steady sizes.
        for (int i = 0; i < 10000; ++i) sim.call();
        memoryC m;
        m.calls = options.memoryCalls;
        m.arraysBefore = rig.host().liveArrays();
        m.residentBefore = residentBytes();
        const auto t0 = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < m.calls; ++i) sim.call();
        m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        m.residentAfter = residentBytes();
        m.arraysAfter = rig.host().liveArrays();
        report.memory = m;
    }

    void pipeRows(vindarRigC& rig) {
        const callShapeC shape{4, 32};
        rig.stopServer();
        std::string why;
        if (!rig.startPipeServer(why)) {
            rowC row{.group = "call", .name = "call, 4+4 ports of 32", .transport = "pipe", .ports = 4, .width = 32,
                     .simulators = 1};
            row.available = false;
            row.note = why.empty() ? "the pipe server did not start" : why;
            while (!row.note.empty() && row.note.back() == '\n') row.note.pop_back();
            add(row);
            return;
        }
        callRow(rig, "pipe", shape, "call, 4+4 ports of 32");
        callRow(rig, "pipe", boundedShape, "call, 4+4 ports of 32, bounded", "bounded");
        pipeRingRows(rig, shape);
        if (wants("width")) seriesRows(rig, "width", widthShapes(), "pipe");
        rig.stopServer();
    }

    // The same call against the floor of shared memory, and over the pipe's socket alone (a client
    // that asks for no rings, as one without shared memory speaks), against AF_UNIX.
    void pipeRingRows(vindarRigC& rig, const callShapeC& shape) {
        callRow(rig, "pipe", shape, "call, 4+4 ports of 32", "pipe", rawTransport::sharedRing);
        // The call's bytes through the layer's pipe alone: the transport's share of the call.
        {
            rowC row{.group = "pipe", .name = "pipe echo of a call's bytes", .transport = "pipe"};
            row.requestBytes = shape.requestBytes();
            row.replyBytes = shape.replyBytes();
            const std::string name = "\\\\.\\pipe\\vindar-bench-echo-" + std::to_string(::getpid());
            pipeEchoC echo(name.c_str(), shape.requestBytes(), shape.replyBytes());
            const slicedC m = sliced(rawTransport::sharedRing, &shape, plans.call,
                                     [&](const budgetC& slice) { return echo.run(slice); });
            finish(row, m);
            row.callsPerSecond = 1e6 / *row.medianUs;
            row.note = "no protocol and no call: what the pipe itself costs";
            add(row);
        }
        ::setenv("VINDAR_PIPE_RINGS", "0", 1);
        try {
            callRow(rig, "pipe-socket", shape, "call, 4+4 ports of 32", "pipe");
        } catch (...) {
            // The setting must not outlive the row, whatever ended it; the failure passes on.
            ::unsetenv("VINDAR_PIPE_RINGS");
            throw;
        }
        ::unsetenv("VINDAR_PIPE_RINGS");
    }

    static std::string figures(double value, const char* unit, double goal, const std::string& detail) {
        std::ostringstream s;
        s.precision(3);
        s << value << unit << " against " << goal << unit;
        if (!detail.empty()) s << " (" << detail << ")";
        return s.str();
    }

    void target(const std::string& name, const std::string& goal, std::optional<double> value, const char* unit,
                double limit, bool atLeast, const std::string& detail, const std::string& missing = "row not run") {
        targetC t{name, goal, missing, {}};
        if (value) {
            t.measured = figures(*value, unit, limit, detail);
            t.met = atLeast ? *value >= limit : *value <= limit;
        }
        report.targets.push_back(t);
    }

    static std::string us(const rowC* row) {
        std::ostringstream s;
        s.precision(3);
        s << *row->medianUs << " us";
        return s.str();
    }

    void judge() {
        const rowC* call = report.find("call", "tcp", 4, 32);
        if (call && call->sized) {
            std::ostringstream d;
            d.precision(3);
            d << us(call) << " against the raw " << *call->medianUs / *call->sized << " us of the same bytes";
            target("tcp call", "a small call within 1.25x the raw TCP ping-pong moving the same bytes", call->sized, "x",
                   1.25, false, d.str());
        } else {
            target("tcp call", "a small call within 1.25x the raw TCP ping-pong moving the same bytes", {}, "x", 1.25,
                   false, "");
        }
        {
            const rowC* spun = report.find("spinning", "tcp", 4, 32);
            std::ostringstream d;
            d.precision(3);
            if (spun && spun->sized) d << us(spun) << " against the spinning raw " << *spun->medianUs / *spun->sized << " us";
            target("tcp call, spinning", "a small call within 1.1x a raw TCP ping-pong whose ends spin, moving the same bytes",
                   spun ? spun->sized : std::nullopt, "x", 1.1, false, d.str());
        }
        // The pipe's figures are against raw ping-pongs that move the same bytes.
        auto pipeTarget = [&](const char* name, const char* group, const char* base, double limit) {
            std::ostringstream goal;
            goal << "median of a small call over the pipe within " << limit << "x the raw " << base
                 << " ping-pong of the same bytes";
            targetC t{name, goal.str(), "row not run", {}};
            if (const rowC* row = report.find(group, "pipe", 4, 32); row && row->available && row->sized) {
                std::ostringstream s;
                s.precision(3);
                s << *row->sized << "x (" << *row->medianUs << " us)";
                t.measured = s.str();
                t.met = *row->sized <= limit;
            } else if (row) {
                t.measured = "not available: " + row->note;
            }
            report.targets.push_back(t);
        };
        pipeTarget("pipe call", "call", "AF_UNIX", 0.5);
        pipeTarget("pipe call, floor", "pipe", "shared-ring", 2.0);

        const rowC* sixteen = report.find("simulators", "tcp", 4, 32, 16);
        const rowC* one = report.find("simulators", "tcp", 4, 32, 1);
        // With one simulator, the thread's watch for the next call fills the time between calls; the
        // busy thread's figure is the one of the simulators row, given beside it.
        std::string hostDetail;
        if (sixteen && sixteen->hostUsPerCall) {
            std::ostringstream d;
            d.precision(3);
            d << "its watch for the next call included; with 16 simulators at once " << *sixteen->hostUsPerCall
              << " us per call";
            hostDetail = d.str();
        }
        target("Zelmar thread", "processor time of Zelmar's thread per small call at most 3 us",
               call ? call->hostUsPerCall : std::nullopt, " us", 3.0, false, hostDetail);
        std::string simDetail;
        if (sixteen && one) {
            std::ostringstream d;
            d.precision(3);
            d << *sixteen->callsPerSecond << " calls/s against " << *one->callsPerSecond << " for one; Zelmar's thread "
              << sixteen->hostUsPerCall.value_or(0) << " us per call";
            if (sixteen->rawCallsPerSecond && sixteen->rawSpeedup)
                d << "; 16 raw TCP ping-pongs at once: " << *sixteen->rawCallsPerSecond << " calls/s, "
                  << *sixteen->rawSpeedup << "x one";
            simDetail = d.str();
        }
        target("16 simulators", "16 simulators at least 8x the calls/s of one", sixteen ? sixteen->speedup : std::nullopt,
               "x", 8.0, true, simDetail);

        // Per port pair: the marginal cost between each two rows of the port series, the largest of
        // them, so that a jump anywhere from 4 to 256 ports shows.
        {
            std::optional<double> worst;
            std::ostringstream d;
            d.precision(3);
            const rowC* last = nullptr;
            for (int n : portCounts) {
                if (n < 4) continue;
                const rowC* row = report.find("ports", "tcp", n, 32);
                if (!row) {
                    worst.reset();
                    break;
                }
                if (last) {
                    const double step = (*row->medianUs - *last->medianUs) / (n - last->ports);
                    worst = std::max(worst.value_or(step), step);
                    d << (last->ports == 4 ? "" : ", ") << last->ports << "->" << n << ": " << step << " us";
                }
                last = row;
            }
            target("per port pair", "each further out+in port pair at most 0.2 us from 4 to 256 ports, no jump", worst,
                   " us", 0.2, false, d.str());
        }
        // Per value: from 1024 to 65536 elements in each of the 4+4 ports; a value goes out and
        // comes back, so both directions are in it. Over TCP the loopback's own copies of the bytes
        // take about as much as the goal; over the pipe, the shared ring's.
        auto perValue = [&](const char* name, const std::string& via, const char* raw) {
            const rowC* mid = report.find("width", via, 4, 1024);
            const rowC* top = report.find("width", via, 4, 65536);
            std::optional<double> cost;
            std::string detail;
            if (mid && top) {
                cost = (*top->medianUs - *mid->medianUs) * 1000.0 / (4.0 * (65536 - 1024));
                std::ostringstream d;
                d.precision(3);
                d << us(mid) << " at 1024, " << us(top) << " at 65536; raw " << raw << " of the same bytes "
                  << *top->medianUs / top->sized.value_or(1) << " us at 65536";
                detail = d.str();
            }
            target(name, "each further std_logic value at most 0.5 ns, out and back", cost, " ns", 0.5, false, detail);
        };
        perValue("per value", "tcp", "TCP");
        perValue("per value, pipe", "pipe", "shared ring");
        const rowC* spaced = report.find("spaced", "tcp", 4, 32);
        target("idle host", "a call every 20 ms within 2x a raw TCP ping-pong spaced the same way",
               spaced ? spaced->ratio : std::nullopt, "x", 2.0, false,
               spaced ? us(spaced) + " against " + std::to_string(static_cast<int>(std::lround(*spaced->baseUs))) + " us"
                      : "");

        targetC flat{"flat memory", "resident size grows less than 1 MiB over the calls, live arrays unchanged",
                     "not measured (--memory)", {}};
        if (report.memory) {
            const memoryC& m = *report.memory;
            const long long grown = static_cast<long long>(m.residentAfter) - static_cast<long long>(m.residentBefore);
            std::ostringstream s;
            s << grown / 1024 << " KiB over " << m.calls << " calls in " << static_cast<int>(std::lround(m.wallSeconds))
              << " s, arrays " << m.arraysBefore << " -> " << m.arraysAfter;
            flat.measured = s.str();
            flat.met = grown < 1024 * 1024 && m.arraysAfter == m.arraysBefore;
        }
        report.targets.push_back(flat);
    }

    optionsC options;
    plansC plans;
    reportC report;
    std::unique_ptr<rawPingPongC> tcpSmall, unixSmall, ringSmall, spinningSmall;
    vindarRigC* hostRig = nullptr;  // the embedded host whose Zelmar thread a row may measure
};

}  // namespace

int main(int argc, char** argv) {
    // A simulator of the simulators rows: this program started again by the row itself.
    if (argc >= 2 && std::strcmp(argv[1], "--simulator-process") == 0) return runSimulatorProcess(argc - 2, argv + 2);
    const optionsC options = parse(argc, argv);
    try {
        benchC bench(options);
        return bench.run();
    } catch (const std::string& text) {
        std::cerr << "call_bench: " << text << "\n";
    } catch (const std::exception& e) {
        std::cerr << "call_bench: " << e.what() << "\n";
    }
    return 1;
}
