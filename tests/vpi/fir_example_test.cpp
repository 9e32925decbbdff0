// The FIR filter example end to end: the zelmar program with a Vindar server and fir.zex, and the
// Verilog test bench in vvp bound to it through tresso.vpi.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/private_runtime_dir.h"
#include "support/vindar_host.h"
#include "support/zelmar_process.h"
#include "support/verilog_design.h"

namespace vindar::test {
namespace {

// The zelmar program with a server, started as a user starts it; it reads commands from its input.
class zelmarProgramC {
public:
    explicit zelmarProgramC(const std::string& start) : program({"-e", start}) {
        started = program.readUntil("is running");
        port = portOfStatusLine(program.out());
    }
    zelmarProcessC program;
    bool started = false;
    std::uint16_t port = 0;
};

std::vector<std::string> testBench() {
    const std::string dir = sourceDir + "/examples/fir/";
    return {dir + "fir_tb.v", dir + "fir.v", dir + "fir_model.v"};
}

class FirExample : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!haveIcarus())
            GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
    }
    privateRuntimeDirC pipes;  // the pipe case runs beside the others without sharing a pipe
};

TEST_P(FirExample, PassesAndWritesWaveform) {
    const bool overPipe = GetParam();
    zelmarProgramC host(overPipe ? "vindar()" : "vindar('socket', 0)");
    ASSERT_TRUE(host.started) << host.program.out() << host.program.err();
    verilogDesignC design("", testBench());
    ASSERT_TRUE(design.compiled()) << design.compileOutput();
    const std::string vcd = design.path() + "/fir.vcd";
    const std::string options = overPipe ? "-pipe" : "-socket 127.0.0.1:" + std::to_string(host.port);
    auto sim = design.start({"+vindar=" + options, "+samples=500", "+vcd=" + vcd});
    EXPECT_EQ(sim->finish(), 0) << sim->out();
    EXPECT_NE(sim->out().find("fir: 500 samples compared, 0 mismatches"), std::string::npos) << sim->out();
    std::ifstream wave(vcd);
    const std::string text((std::istreambuf_iterator<char>(wave)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("$var reg 32"), std::string::npos) << "no waveform of y in " << vcd;
    EXPECT_NE(text.find("#5000"), std::string::npos) << "no first clock edge in " << vcd;
}

INSTANTIATE_TEST_SUITE_P(Transports, FirExample, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipe" : "Socket"; });

TEST(FirExampleFault, ModelFaultReportsTimeOfFirstMismatch) {
    if (!haveIcarus())
        GTEST_SKIP() << "Icarus Verilog or tresso.vpi is not there";
    zelmarProgramC host("vindar('socket', 0)");
    ASSERT_TRUE(host.started) << host.program.out() << host.program.err();
    verilogDesignC design("", testBench());
    ASSERT_TRUE(design.compiled()) << design.compileOutput();
    auto sim = design.start({"+vindar=-socket " + std::to_string(host.port), "+samples=200", "+model=firfault"});
    EXPECT_EQ(sim->finish(), 0) << sim->out();
    // Coefficient 3 is wrong: the fourth sample after reset is the first whose output differs.
    EXPECT_NE(sim->out().find("fir: 200 samples compared, 197 mismatches, first at 60 ns"), std::string::npos)
        << sim->out();
}

TEST(FirExampleVerilog, PlainModelAgreesWithTheDesign) {
    // The Verilog model that the benchmark times against must agree with the design as well.
    if (!programRuns({"iverilog", "-V"}))
        GTEST_SKIP() << "Icarus Verilog is not there";
    const std::string dir = sourceDir + "/examples/fir/";
    verilogDesignC design("", {dir + "fir_tb.v", dir + "fir.v", dir + "fir_model_verilog.v"}, {"-DVERILOG_MODEL"});
    ASSERT_TRUE(design.compiled()) << design.compileOutput();
    processC sim({"vvp", "-n", design.path() + "/sim.vvp", "+samples=300"});
    EXPECT_EQ(sim.finish(), 0) << sim.out();
    EXPECT_NE(sim.out().find("fir: 300 samples compared, 0 mismatches"), std::string::npos) << sim.out();
}

TEST(FirExampleVerilog, RunThatComparesNoSampleFails) {
    // A run that checked nothing must not read as a pass, to a script or to a person.
    if (!programRuns({"iverilog", "-V"}))
        GTEST_SKIP() << "Icarus Verilog is not there";
    const std::string dir = sourceDir + "/examples/fir/";
    verilogDesignC design("", {dir + "fir_tb.v", dir + "fir.v", dir + "fir_model_verilog.v"}, {"-DVERILOG_MODEL"});
    ASSERT_TRUE(design.compiled()) << design.compileOutput();
    for (const char* samples : {"+samples=0", "+samples=-3"}) {
        processC sim({"vvp", "-n", design.path() + "/sim.vvp", samples});
        EXPECT_EQ(sim.finish(), 1) << samples << ": " << sim.out();
        EXPECT_NE(sim.out().find("fir: 0 samples compared, nothing was checked"), std::string::npos) << sim.out();
        EXPECT_EQ(sim.out().find(", 0 mismatches"), std::string::npos) << sim.out();
    }
}

}  // namespace
}  // namespace vindar::test
