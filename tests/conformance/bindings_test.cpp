// One behaviour, every binding: the same design (design.v, and its VHDL twin design.vhd) bound to the
// same function under tresso.vpi on Icarus, the GHDL binding, the Verilator binding and vindar.bind in
// cocotb on Icarus (as it binds by default, and with its Python engine), through a table of scenarios. Each binding's record (the calls as the function saw
// them, the driven values as the design saw them arrive, the exit code and the failure text) must be
// the one expected record, changed only by that binding's own rows of the table in docs/bindings.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/port_fields.h"
#include "support/process.h"
#include "support/socket_pair.h"
#include "support/verilog_design.h"
#include "support/vhdl_design.h"
#include "support/vindar_host.h"

namespace vindar::test {
namespace {

// cocotb: vindar.bind as it binds by default; cocotbPython: with its Python engine ($VINDAR_ENGINE).
enum class bindingE { icarus, ghdl, verilator, cocotb, cocotbPython };

const char* nameOf(bindingE binding) {
    switch (binding) {
    case bindingE::icarus: return "icarus";
    case bindingE::ghdl: return "ghdl";
    case bindingE::verilator: return "verilator";
    case bindingE::cocotb: return "cocotb";
    case bindingE::cocotbPython: return "cocotb_python";
    }
    return "";
}

// What a run showed: each call as the function saw it ("15000: a=0011 b=0000", the time in ps), each
// value of y as the design saw it arrive ("y=0001 at 5000", in ps, in capitals), the exit code, and
// the run's one failure text (empty when it ended well).
struct recordC {
    std::vector<std::string> calls;
    std::vector<std::string> shown;
    int exit = 0;
    std::string text;
};

// One scenario: the binding's triggers, and what the function does at its n-th call (1 for the
// first): the y it drives ("" for none), its TNEXT (nullptr for none), whether it fails.
struct scenarioC {
    const char* name;
    const char* rising;       // a signal of the unit, or nullptr
    const char* change;
    long long startPs;        // -1 for no -start
    std::function<std::string(int)> drive;
    std::function<zxArray*(int)> next;
    int failAt;               // 0: never
    recordC expected;
    bool showsValues = true;  // false: how the design shows values that never settle is the simulator's
};

std::string bits4(int n) {
    std::string bits;
    for (int b = 3; b >= 0; --b)
        bits += char('0' + ((n >> b) & 1));
    return bits;
}

zxArray* none() { return zxCreateDoubleMatrix(0, 0, zxREAL); }

std::vector<std::string> repeated(int times, const std::string& line) { return std::vector<std::string>(times, line); }

const std::string designDir = sourceDir + "/tests/conformance";

const char* const notSettled =
    "tresso: the calls at 5 ns do not settle: 1000 rounds of calls in one time step, each changing a signal that "
    "asks for another";

// Bench events (design.v): rising clock edges at 5, 15, 25, 35, 45 ns; a = 0011 at 12 ns; b = 0101 at
// 15 ns, after the edge; a = 1xz0 at 22 ns; b = 1001 and then a rising strobe s at 32 ns; the end at
// 50 ns.
const std::vector<scenarioC>& scenarios() {
    static const std::vector<scenarioC> table{
        // An edge samples the values at the edge itself: b's assignment at the edge at 15 ns comes
        // after it. The driven values, weak and unknown ones among them, show in the call's step.
        {"edge", "clk", nullptr, -1,
         [](int n) { return n == 2 ? "XZLH" : n == 3 ? "UW-0" : bits4(n); }, [](int) { return none(); }, 0,
         {{"5000: a=0001 b=0000", "15000: a=0011 b=0000", "25000: a=1XZ0 b=0101", "35000: a=1XZ0 b=1001",
           "45000: a=1XZ0 b=1001"},
          {"y=0001 at 5000", "y=XZ01 at 15000", "y=XXX0 at 25000", "y=0100 at 35000", "y=0101 at 45000"},
          0, ""}},
        // A change call sees the step as it has settled; a declaration's value is no change.
        {"change", nullptr, "a", -1, [](int n) { return bits4(n); }, [](int) { return none(); }, 0,
         {{"12000: a=0011 b=0000", "22000: a=1XZ0 b=0101"}, {"y=0001 at 12000", "y=0010 at 22000"}, 0, ""}},
        // -start 0 calls at 0 with the declared values; TNEXT as seconds, then as an int64 count of
        // the precision's ticks (20 ns of 1 ps), then none.
        {"start", nullptr, nullptr, 0, [](int n) { return bits4(n); },
         [](int n) { return n == 1 ? zxCreateDoubleScalar(7e-9) : n == 2 ? int64Scalar(20000) : none(); }, 0,
         {{"0: a=0001 b=0000", "7000: a=0001 b=0000", "20000: a=0011 b=0101"},
          {"y=0001 at 0", "y=0010 at 7000", "y=0011 at 20000"},
          0, ""}},
        // The bench sets b and then raises the strobe, in one process and one step.
        {"strobe", "s", nullptr, -1, [](int n) { return bits4(n); }, [](int) { return none(); }, 0,
         {{"32000: a=1XZ0 b=1001"}, {"y=0001 at 32000"}, 0, ""}},
        // The function fails at its second call: the run ends with its text.
        {"error", "clk", nullptr, -1, [](int n) { return bits4(n); }, [](int) { return none(); }, 2,
         {{"5000: a=0001 b=0000", "15000: a=0011 b=0000"},
          {"y=0001 at 5000"},
          1,
          "tresso: Zelmar function conf failed at 15 ns: sample 2 is out of range"}},
        // Each call drives y anew, which f reads back and which asks for the next call. The model
        // fails its 1001st call, so that a binding that let the calls go on would still end.
        {"settle", nullptr, "f", 5000, [](int n) { return bits4(n); }, [](int) { return none(); }, 1001,
         {repeated(1000, "5000: a=0001 b=0000"), {}, 1, notSettled}, false},
        // The call's value comes back through the design (y is wired to f, the change trigger) and
        // asks for one more call in the step, which drives the value y already holds: the step settles.
        {"feedback", nullptr, "f", 5000, [](int) { return std::string("0001"); }, [](int) { return none(); }, 0,
         {{"5000: a=0001 b=0000", "5000: a=0001 b=0000"}, {"y=0001 at 5000"}, 0, ""}},
        // A trigger that names an instance is refused before any call.
        {"instance", "conf_tb", nullptr, -1, [](int n) { return bits4(n); }, [](int) { return none(); }, 0,
         {{}, {}, 3, "tresso: conf_tb.u cannot be bound to conf: bad option: -rising conf_tb: conf_tb is an instance, not a signal"}},
    };
    return table;
}

// Where a binding does otherwise, as its row of the table in docs/bindings.md says: the field of the
// expected record that differs in a scenario (nullptr: in every one), and what it holds instead;
// firstShown puts values the design shows before the others, and comes before the rows that replace.
enum class fieldE { calls, shown, firstShown, exit, text };
struct differenceC {
    std::vector<bindingE> bindings;
    const char* scenario;
    fieldE field;
    std::vector<std::string> value;
};

const std::vector<differenceC>& differences() {
    static const std::vector<differenceC> table{
        // GHDL carries all nine std_logic values unchanged.
        {{bindingE::ghdl}, "edge", fieldE::shown,
         {"y=0001 at 5000", "y=XZLH at 15000", "y=UW-0 at 25000", "y=0100 at 35000", "y=0101 at 45000"}},
        // GHDL's precision is the femtosecond, which an int64 TNEXT counts: 20000 of them is a time
        // already past at 7 ns, which asks for no call.
        {{bindingE::ghdl}, "start", fieldE::calls, {"0: a=0001 b=0000", "7000: a=0001 b=0000"}},
        {{bindingE::ghdl}, "start", fieldE::shown, {"y=0001 at 0", "y=0010 at 7000"}},
        // GHDL's triggers name bridged signals, so an instance's name is just no signal.
        {{bindingE::ghdl}, "instance", fieldE::text,
         {"tresso: conf_tb.u cannot be bound to conf: bad option: no signal conf_tb in conf_tb.u nor by that full name"}},
        // Verilator is 2-state: its variables start at 0, which the design's first evaluation shows as
        // a change; x reads as 0; of the driven values only 1 and H set a bit. Verilator 5.006 makes
        // a variable that a process assigns z a net of one driver per assignment, ORed: the bench's
        // 0011 and then 1xz0 read as 1011.
        {{bindingE::verilator}, nullptr, fieldE::firstShown, {"y=0000 at 0"}},
        {{bindingE::verilator}, "edge", fieldE::calls,
         {"5000: a=0001 b=0000", "15000: a=0011 b=0000", "25000: a=1011 b=0101", "35000: a=1011 b=1001",
          "45000: a=1011 b=1001"}},
        {{bindingE::verilator}, "edge", fieldE::shown,
         {"y=0000 at 0", "y=0001 at 5000", "y=0000 at 25000", "y=0100 at 35000", "y=0101 at 45000"}},
        {{bindingE::verilator}, "change", fieldE::calls, {"12000: a=0011 b=0000", "22000: a=1011 b=0101"}},
        // Verilator evaluates a step at once: an edge shows the bench's values from before the step.
        {{bindingE::verilator}, "strobe", fieldE::calls, {"32000: a=1011 b=0101"}},
        // cocotb itself refuses a trigger on an instance's handle, before vindar.bind looks at it.
        {{bindingE::cocotb, bindingE::cocotbPython}, "instance", fieldE::text,
         {"TypeError: RisingEdge requires a scalar LogicObject or a 1-bit LogicArrayObject or PackedObject. Got "
          "HierarchyObject(conf_tb with definition conf_tb (at " + designDir + "/design.v)) of type HierarchyObject"}},
    };
    return table;
}

// vindar.bind raises a failure in the cocotb test, which fails it, and the simulation ends well: the
// text is the other bindings' with the exception's name in place of "tresso: ".
void asCocotbFailure(recordC& expected) {
    const std::string binding = "tresso: ";
    if (expected.text.rfind(binding, 0) == 0) {
        const std::string rest = expected.text.substr(binding.size());
        expected.text = (rest.rfind("Zelmar function ", 0) == 0 ? "FunctionError: " : "VindarError: ") + rest;
    }
    expected.exit = 0;
}

recordC expectedFor(const scenarioC& scenario, bindingE binding) {
    recordC expected = scenario.expected;
    if (binding == bindingE::cocotb || binding == bindingE::cocotbPython)
        asCocotbFailure(expected);
    const auto applies = [&](const differenceC& d) {
        return std::find(d.bindings.begin(), d.bindings.end(), binding) != d.bindings.end() &&
               (d.scenario == nullptr || scenario.name == std::string(d.scenario));
    };
    for (const differenceC& d : differences())
        if (applies(d) && d.field == fieldE::firstShown)
            expected.shown.insert(expected.shown.begin(), d.value.begin(), d.value.end());
    for (const differenceC& d : differences()) {
        if (!applies(d))
            continue;
        switch (d.field) {
        case fieldE::calls: expected.calls = d.value; break;
        case fieldE::shown: expected.shown = d.value; break;
        case fieldE::firstShown: break;
        case fieldE::exit: expected.exit = std::stoi(d.value.at(0)); break;
        case fieldE::text: expected.text = d.value.at(0); break;
        }
    }
    return expected;
}

// The run's driven values as the design showed them ("y=VALUE at PS" anywhere in a line), and its
// failure text: the rest of the first line from "tresso: " or from an exception's name ("...Error: ").
void readOutput(const std::string& out, recordC& record) {
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const std::size_t y = line.find("y=");
        const std::size_t at = line.find(" at ", y);
        if (y != std::string::npos && at != std::string::npos && at + 4 < line.size() &&
            line.find_first_not_of("0123456789", at + 4) == std::string::npos) {
            std::string value = line.substr(y + 2, at - y - 2);
            std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
            record.shown.push_back("y=" + value + line.substr(at));
        }
        if (!record.text.empty())
            continue;
        if (const std::size_t binding = line.find("tresso: "); binding != std::string::npos) {
            record.text = line.substr(binding);
        } else if (const std::size_t error = line.find("Error: "); error != std::string::npos) {
            std::size_t name = error;
            while (name > 0 && std::isalpha(static_cast<unsigned char>(line[name - 1])))
                --name;
            if (name < error && std::isupper(static_cast<unsigned char>(line[name])))
                record.text = line.substr(name);
        }
    }
}

const std::string venv = binDir + "/../py-venv";

// A line of what cocotb-config says, "" when it cannot say.
std::string cocotbConfig(const std::vector<std::string>& args) {
    std::vector<std::string> argv{venv + "/bin/cocotb-config"};
    argv.insert(argv.end(), args.begin(), args.end());
    processC config(argv, ".", processC::errorsE::apart);
    if (config.finish(std::chrono::seconds(60)) != 0)
        return "";
    std::string out = config.out();
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    return out;
}

void PrintTo(bindingE binding, std::ostream* out) { *out << nameOf(binding); }

// The Verilator column's program (verilated_program.h would say it too, but it and verilog_design.h
// each give the sanitizer's options, which one program can take only once).
const std::string verilated = binDir + "/conformance_verilator";

bool haveCocotb() { return haveIcarus() && std::filesystem::exists(venv + "/bin/cocotb-config"); }

class Conformance : public ::testing::TestWithParam<std::tuple<std::size_t, bindingE>> {
protected:
    void SetUp() override {
        const bindingE binding = std::get<1>(GetParam());
        const bool there = binding == bindingE::icarus      ? haveIcarus()
                           : binding == bindingE::ghdl      ? haveGhdl()
                           : binding == bindingE::verilator ? std::filesystem::exists(verilated)
                                                            : haveCocotb();
        if (!there) {
            GTEST_SKIP() << nameOf(binding) << " or its binding is not there";
        }
        port = host.startSocketServer();
        defineModel(scenarios().at(std::get<0>(GetParam())));
    }
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(waitUntil([&] { return host.connections() <= 0; }));
        }
    }

    // The one model of every scenario: records what it sees, drives y and answers TNEXT as told.
    void defineModel(const scenarioC& scenario) {
        host.host.defineFunction("conf", [this, &scenario](int nlhs, zxArray* plhs[], int, const zxArray* prhs[]) {
            int n = 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                calls.push_back(std::to_string(std::llround(zxGetScalar(prhs[1]) * 1e12)) +
                                ": a=" + fieldText(prhs[0], "a") + " b=" + fieldText(prhs[0], "b"));
                n = int(calls.size());
            }
            if (n == scenario.failAt)
                zexErrMsgIdAndTxt("conf:range", "sample %d is out of range", n);
            const std::string y = scenario.drive(n);
            const char* names[] = {"y"};
            plhs[0] = zxCreateStructMatrix(1, 1, y.empty() ? 0 : 1, names);
            if (!y.empty())
                zxSetField(plhs[0], 0, "y", zxCreateString(y.c_str()));
            if (nlhs > 1)
                plhs[1] = scenario.next(n);
        });
    }

    // The binding's options for this scenario, as tresso.vpi, the GHDL and the Verilator bindings take
    // them.
    std::string options(const scenarioC& scenario) const {
        std::string text = "-socket 127.0.0.1:" + std::to_string(port);
        if (scenario.rising != nullptr)
            text += std::string(" -rising ") + scenario.rising;
        if (scenario.change != nullptr)
            text += std::string(" -sensitivity ") + scenario.change;
        if (scenario.startPs >= 0)
            text += " -start " + std::to_string(scenario.startPs) + "ps";
        return text;
    }

    std::unique_ptr<processC> startCocotb(const verilogDesignC& design, const scenarioC& scenario,
                                          bindingE binding) const {
        std::vector<std::string> settings{
            std::string("VINDAR_ENGINE=") + (binding == bindingE::cocotb ? "" : "python"),
            "COCOTB_TEST_MODULES=conformance_cocotb", "COCOTB_TOPLEVEL=conf_tb", "TOPLEVEL_LANG=verilog",
            "COCOTB_RESULTS_FILE=" + design.path() + "/results.xml", "COCOTB_ANSI_OUTPUT=0",
            "GPI_USERS=" + cocotbConfig({"--libpython"}) + ";" + cocotbConfig({"--pygpi-entry-point"}),
            "PYGPI_PYTHON_BIN=" + cocotbConfig({"--python-bin"}),
            "PYTHONPATH=" + designDir + ":" + sourceDir + "/python",
            "VINDAR_ADDRESS=127.0.0.1:" + std::to_string(port),
            std::string("CONF_RISING=") + (scenario.rising != nullptr ? scenario.rising : ""),
            std::string("CONF_CHANGE=") + (scenario.change != nullptr ? scenario.change : ""),
            "CONF_START=" + (scenario.startPs >= 0 ? std::to_string(scenario.startPs) : std::string())};
        // tresso.vpi is loaded beside cocotb, so that vindar.bind may hand it the binding.
        std::vector<std::string> argv{"vvp", "-n", "-M", binDir, "-m", "tresso",
                                      "-m", cocotbConfig({"--lib-name-path", "vpi", "icarus"}),
                                      design.path() + "/sim.vvp"};
        return std::make_unique<processC>(argv, design.path(), processC::errorsE::merged, settings);
    }

    // Runs the scenario under the binding to its end; answers the record, or why there is none.
    std::optional<recordC> run(const scenarioC& scenario, bindingE binding, std::string& failure) {
        std::unique_ptr<verilogDesignC> verilog;
        std::unique_ptr<vhdlDesignC> vhdl;
        std::unique_ptr<processC> sim;
        switch (binding) {
        case bindingE::icarus:
        case bindingE::cocotb:
        case bindingE::cocotbPython:
            verilog = std::make_unique<verilogDesignC>("", std::vector<std::string>{designDir + "/design.v"},
                                                       std::vector<std::string>{"-g2012"});
            if (!verilog->compiled()) {
                failure = verilog->compileOutput();
                return std::nullopt;
            }
            sim = binding == bindingE::icarus ? verilog->start({"+options=" + options(scenario)})
                                              : startCocotb(*verilog, scenario, binding);
            break;
        case bindingE::ghdl:
            vhdl = std::make_unique<vhdlDesignC>("", std::vector<std::string>{designDir + "/design.vhd"});
            if (!vhdl->analysed()) {
                failure = vhdl->analyseOutput();
                return std::nullopt;
            }
            sim = vhdl->start("conf_tb", {"-goptions=" + options(scenario)});
            break;
        case bindingE::verilator:
            sim = std::make_unique<processC>(
                std::vector<std::string>{verilated, "--zelmarcp", "conf_tb.u", "conf", options(scenario)}, "/tmp");
            break;
        }
        const std::optional<int> exit = sim->finish(std::chrono::seconds(90));
        if (!exit) {
            failure = "the simulation did not end:\n" + sim->out();
            return std::nullopt;
        }
        recordC record;
        record.exit = *exit;
        readOutput(sim->out(), record);
        {
            std::lock_guard<std::mutex> hold(lock);
            record.calls = calls;
        }
        failure = sim->out();
        return record;
    }

    vindarHostC host;
    std::uint16_t port = 0;
    std::mutex lock;
    std::vector<std::string> calls;
};

TEST_P(Conformance, BindingKeepsToItsRow) {
    const scenarioC& scenario = scenarios().at(std::get<0>(GetParam()));
    const bindingE binding = std::get<1>(GetParam());
    std::string output;
    const std::optional<recordC> seen = run(scenario, binding, output);
    ASSERT_TRUE(seen) << output;
    const recordC expected = expectedFor(scenario, binding);
    EXPECT_EQ(seen->calls, expected.calls) << output;
    if (scenario.showsValues) {
        EXPECT_EQ(seen->shown, expected.shown) << output;
    }
    EXPECT_EQ(seen->exit, expected.exit) << output;
    EXPECT_EQ(seen->text, expected.text) << output;
}

INSTANTIATE_TEST_SUITE_P(Bindings, Conformance,
                         ::testing::Combine(::testing::Range<std::size_t>(0, scenarios().size()),
                                            ::testing::Values(bindingE::icarus, bindingE::ghdl, bindingE::verilator,
                                                              bindingE::cocotb, bindingE::cocotbPython)),
                         [](const auto& info) {
                             return std::string(scenarios().at(std::get<0>(info.param)).name) + "_" +
                                    nameOf(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace vindar::test
