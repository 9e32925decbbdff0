// call_bench: the cost of a Vindar call round trip, as ratios against the raw transport of the same run.
//
//   call_bench [--quick] [--rows LIST] [--memory] [--memory-calls N] [--json FILE] [--module-dir DIR]
//
// LIST is a comma list of call, spaced, ports, width, simulators, pipe (default: all of them); the
// two baselines always run, since every figure is a ratio against them. --memory adds the row that
// makes a million calls (or N) and compares the resident size before and after. --quick runs every
// row with a handful of calls, to show that the program works, not to measure.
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
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/inverting_function.h"
#include "bench/latency_stats.h"
#include "bench/pipe_echo.h"
#include "bench/raw_ping_pong.h"
#include "bench/report.h"
#include "bench/resident_memory.h"
#include "bench/simulator.h"
#include "bench/vindar_rig.h"

using namespace vindar::bench;

namespace {

const char* const functionName = "bench_invert";

struct optionsC {
    bool quick = false;
    bool memory = false;
    std::uint64_t memoryCalls = 1'000'000;
    std::set<std::string> rows{"call", "spaced", "ports", "width", "simulators", "pipe"};
    std::string json;
    std::string moduleDir;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "call_bench: " << problem << "\n"
              << "usage: call_bench [--quick] [--rows call,spaced,ports,width,simulators,pipe] [--memory]\n"
                 "                  [--memory-calls N] [--json FILE] [--module-dir DIR]\n";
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
                static const std::set<std::string> known{"call", "spaced", "ports", "width", "simulators", "pipe"};
                if (!known.count(row)) usage("unknown row " + row);
                o.rows.insert(row);
            }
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
        if (wants("call")) callRow(rig, "tcp", {4, 32}, "call, 4+4 ports of 32");
        if (wants("spaced")) spacedRow(rig);
        if (wants("ports"))
            for (int n : {1, 16, 256}) callRow(rig, "tcp", {n, 32}, "ports: " + std::to_string(n) + "+" + std::to_string(n) + " of 32", "ports");
        if (wants("width"))
            for (int w : {1, 1024, 65536}) callRow(rig, "tcp", {4, w}, "width: 4+4 ports of " + std::to_string(w), "width");
        if (wants("simulators"))
            for (int n : {1, 4, 16}) simulatorsRow(rig, n);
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
        }
        return 0;
    }

private:
    bool wants(const char* row) const { return options.rows.count(row) != 0; }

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
        auto& raw = transport == rawTransport::tcp ? tcpSmall : transport == rawTransport::sharedRing ? ringSmall : unixSmall;
        if (!raw) raw = std::make_unique<rawPingPongC>(transport, 13, 1);
        return *raw;
    }

    // A shared machine's load drifts within seconds, so a row is measured in slices: a slice of the
    // small baseline, a slice of the raw ping-pong with the row's own bytes (when sized is given), a
    // slice of calls, and again. Each ratio then compares figures taken side by side.
    template <class CallSlice>
    slicedC sliced(rawTransport transport, const callShapeC* sized, const budgetC& budget, CallSlice&& callSlice) {
        const std::size_t slices = options.quick ? 2 : 10;
        const budgetC slice{std::max<std::size_t>(1, budget.calls / slices), budget.time / slices, budget.warmup};
        const budgetC baseSlice{std::max<std::size_t>(1, plans.baseline.calls / slices), plans.baseline.time / slices,
                                plans.baseline.warmup};
        std::unique_ptr<rawPingPongC> sameBytes;
        if (sized) sameBytes = std::make_unique<rawPingPongC>(transport, sized->requestBytes(), sized->replyBytes());
        slicedC out;
        for (std::size_t i = 0; i < slices; ++i) {
            // The first slice pays for first use; later ones only warm the caches up again after the
            // raw ping-pong, so that a row of slow calls keeps its time for measuring.
            auto warmed = [i](budgetC b) {
                if (i > 0) b.warmup = std::min<std::size_t>(b.warmup, 3);
                return b;
            };
            out.base.append(smallRaw(transport).run(warmed(baseSlice)));
            if (sameBytes) out.sized.append(sameBytes->run(warmed(slice)));
            const budgetC callBudget = warmed(slice);
            const std::uint64_t before = contextSwitches();
            const latencyStatsC calls = callSlice(callBudget);
            out.switches += contextSwitches() - before;
            out.callLoops += calls.count() + callBudget.warmup;
            out.calls.append(calls);
        }
        return out;
    }

    void finish(rowC& row, const slicedC& m) {
        fill(row, m.calls);
        row.baseUs = m.base.median() / 1000.0;
        row.ratio = *row.medianUs / *row.baseUs;
        if (m.sized.count() > 0) row.sized = m.calls.median() / m.sized.median();
        row.switchesPerCall = static_cast<double>(m.switches) / static_cast<double>(std::max<std::uint64_t>(1, m.callLoops));
    }

    // base: the raw transport the row is compared with; by default the one under via.
    void callRow(vindarRigC& rig, const std::string& via, const callShapeC& shape, const std::string& name,
                 const std::string& group = "call", std::optional<rawTransport> base = std::nullopt) {
        rowC row{.group = group, .name = name, .transport = via, .ports = shape.ports, .width = shape.width,
                 .simulators = 1};
        row.requestBytes = shape.requestBytes();
        row.replyBytes = shape.replyBytes();
        const rawTransport transport = base ? *base : via == "tcp" ? rawTransport::tcp : rawTransport::unixStream;
        benchSimulatorC sim(via == "tcp" ? rig.connectTcp() : rig.connectPipe(), shape, functionName);
        const bool large = shape.requestBytes() > 100'000;
        const slicedC m = sliced(transport, &shape, large ? plans.large : plans.call,
                                 [&](const budgetC& slice) { return sim.run(slice); });
        finish(row, m);
        row.callsPerSecond = 1e6 / *row.medianUs;
        add(row);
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
        const slicedC m = sliced(rawTransport::tcp, nullptr, plans.spaced, [&](const budgetC& slice) {
            return sim.run(slice, std::chrono::milliseconds(20));
        });
        finish(row, m);
        row.note = "each call wakes the idle host through the callback service";
        add(row);
    }

    // n simulators, each on its own connection and thread, call as fast as they can for the same
    // stretch of time; calls/s is the sum of all of them, x base compares it with the rate of one
    // raw ping-pong.
    void simulatorsRow(vindarRigC& rig, int n) {
        const callShapeC shape{4, 32};
        rowC row{.group = "simulators", .name = std::to_string(n) + " simulators at once, 4+4 of 32",
                 .transport = "tcp", .ports = 4, .width = 32, .simulators = n};
        row.requestBytes = shape.requestBytes();
        row.replyBytes = shape.replyBytes();
        std::vector<std::unique_ptr<benchSimulatorC>> sims;
        for (int i = 0; i < n; ++i) sims.push_back(std::make_unique<benchSimulatorC>(rig.connectTcp(), shape, functionName));
        for (auto& sim : sims) sim->run({plans.call.warmup, std::chrono::milliseconds(1000), 0});

        std::vector<latencyStatsC> stats(static_cast<std::size_t>(n));
        std::vector<std::string> failures(static_cast<std::size_t>(n));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        const budgetC budget{std::size_t{1} << 40, plans.simulatorsTime, 0};
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (!go) std::this_thread::yield();
                try {
                    stats[static_cast<std::size_t>(i)] = sims[static_cast<std::size_t>(i)]->run(budget);
                } catch (const std::string& text) {
                    failures[static_cast<std::size_t>(i)] = text;
                } catch (const std::exception& e) {
                    failures[static_cast<std::size_t>(i)] = e.what();
                }
            });
        }
        latencyStatsC base = smallRaw(rawTransport::tcp).run(plans.baseline);
        while (ready < n) std::this_thread::yield();
        const std::uint64_t before = contextSwitches();
        const auto t0 = std::chrono::steady_clock::now();
        go = true;
        for (auto& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::uint64_t switches = contextSwitches() - before;
        base.append(smallRaw(rawTransport::tcp).run(plans.baseline));
        for (const std::string& f : failures)
            if (!f.empty()) throw f;
        latencyStatsC all;
        for (const auto& s : stats) all.append(s);
        fill(row, all);
        row.baseUs = base.median() / 1000.0;
        row.callsPerSecond = static_cast<double>(all.count()) / seconds;
        row.ratio = *row.callsPerSecond * *row.baseUs / 1e6;
        row.switchesPerCall = static_cast<double>(switches) / static_cast<double>(std::max<std::size_t>(1, all.count()));
        row.note = "x base: aggregate calls/s over the rate of one raw TCP ping-pong, taken before and after";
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
        pipeRingRows(rig, shape);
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

    // Linear growth: the cost of each further byte (or port) at the largest size is no more than
    // twice what it is at the middle size. A cost that grows faster than the bytes shows as a
    // marginal cost that climbs with size.
    std::optional<double> marginalGrowth(const std::string& group, const std::vector<callShapeC>& shapes,
                                         bool perPort, std::string& measured) {
        std::vector<const rowC*> r;
        for (const callShapeC& s : shapes) {
            r.push_back(report.find(group, "tcp", s.ports, s.width));
            if (!r.back()) return std::nullopt;
        }
        auto unit = [&](const rowC* row) {
            return perPort ? static_cast<double>(row->ports) : static_cast<double>(row->requestBytes + row->replyBytes);
        };
        const double mid = (*r[1]->medianUs - *r[0]->medianUs) / (unit(r[1]) - unit(r[0]));
        const double top = (*r[2]->medianUs - *r[0]->medianUs) / (unit(r[2]) - unit(r[0]));
        std::ostringstream s;
        s.precision(3);
        if (perPort)
            s << "marginal cost per port " << mid * 1000 << " ns at 16, " << top * 1000 << " ns at 256";
        else
            s << "marginal cost per KiB " << mid * 1024 << " us at 1024, " << top * 1024 << " us at 65536";
        measured = s.str();
        return mid > 0 ? top / mid : top / 1e-9;
    }

    void judge() {
        auto ratioTarget = [&](const char* name, const char* via, const char* base) {
            targetC t{name, std::string("median of a small call within 2.0x the ") + base + " ping-pong", "", {}};
            if (const rowC* row = report.find("call", via, 4, 32); row && row->available && row->ratio) {
                std::ostringstream s;
                s.precision(3);
                s << *row->ratio << "x (" << *row->medianUs << " us against " << *row->baseUs << " us)";
                t.measured = s.str();
                t.met = *row->ratio <= 2.0;
            } else if (row) {
                t.measured = "not available: " + row->note;
            } else {
                t.measured = "row not run";
            }
            report.targets.push_back(t);
        };
        ratioTarget("tcp call", "tcp", "TCP");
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

        for (auto [group, perPort] : {std::pair{"width", false}, std::pair{"ports", true}}) {
            targetC t{std::string("linear in ") + group,
                      "marginal cost at the largest size within 2x that at the middle size", "row not run", {}};
            const std::vector<callShapeC> shapes = perPort ? std::vector<callShapeC>{{1, 32}, {16, 32}, {256, 32}}
                                                           : std::vector<callShapeC>{{4, 1}, {4, 1024}, {4, 65536}};
            if (auto growth = marginalGrowth(group, shapes, perPort, t.measured)) {
                std::ostringstream s;
                s.precision(3);
                s << " (" << *growth << "x)";
                t.measured += s.str();
                t.met = *growth <= 2.0;
            }
            report.targets.push_back(t);
        }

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
    std::unique_ptr<rawPingPongC> tcpSmall, unixSmall, ringSmall;
};

}  // namespace

int main(int argc, char** argv) {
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
