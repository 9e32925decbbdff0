// The FIR filter example under Verilator, end to end: the zelmar program with a Vindar server and
// fir.zex, and the same Verilog test bench verilated, its model's shell bound from the command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/private_runtime_dir.h"
#include "support/vindar_host.h"
#include "support/zelmar_process.h"
#include "support/verilated_program.h"

namespace vindar::test {
namespace {

const std::string program = "fir_tb_verilator";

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

class scratchDirC {
public:
    scratchDirC() {
        char pattern[] = "/tmp/vindar-verilator-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~scratchDirC() { std::filesystem::remove_all(path); }
    std::string path;
};

class FirExampleVerilator : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!haveVerilated(program))
            GTEST_SKIP() << "Verilator or the verilated FIR test bench is not there";
    }
    privateRuntimeDirC pipes;  // the pipe case runs beside the others without sharing a pipe
};

TEST_P(FirExampleVerilator, PassesAndWritesWaveform) {
    const bool overPipe = GetParam();
    zelmarProgramC host(overPipe ? "vindar()" : "vindar('socket', 0)");
    ASSERT_TRUE(host.started) << host.program.out() << host.program.err();
    scratchDirC dir;
    const std::string vcd = dir.path + "/fir.vcd";
    const std::string transport = overPipe ? "-pipe" : "-socket 127.0.0.1:" + std::to_string(host.port);
    auto sim = startVerilated(program, {"--zelmarcp", "fir_tb.model", "fir", transport + " -rising clk",
                                        "+samples=500", "+vcd=" + vcd});
    EXPECT_EQ(sim->finish(), 0) << sim->out();
    EXPECT_NE(sim->out().find("fir: 500 samples compared, 0 mismatches"), std::string::npos) << sim->out();
    // One dump per time step: the model's values are in the step of their call.
    EXPECT_EQ(sim->out().find("%Warning"), std::string::npos) << sim->out();
    std::ifstream wave(vcd);
    const std::string text((std::istreambuf_iterator<char>(wave)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("y_model"), std::string::npos) << "no waveform of y_model in " << vcd;
    EXPECT_NE(text.find("#5000"), std::string::npos) << "no first clock edge in " << vcd;
}

INSTANTIATE_TEST_SUITE_P(Transports, FirExampleVerilator, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipe" : "Socket"; });

TEST(FirExampleVerilatorFault, ModelFaultReportsTimeOfFirstMismatch) {
    if (!haveVerilated(program))
        GTEST_SKIP() << "Verilator or the verilated FIR test bench is not there";
    zelmarProgramC host("vindar('socket', 0)");
    ASSERT_TRUE(host.started) << host.program.out() << host.program.err();
    auto sim = startVerilated(program, {"--zelmarcp", "fir_tb.model", "firfault",
                                        "-socket " + std::to_string(host.port) + " -rising clk", "+samples=200"});
    EXPECT_EQ(sim->finish(), 0) << sim->out();
    // The same verdict as under Icarus: coefficient 3 is wrong, the fourth sample after reset differs.
    EXPECT_NE(sim->out().find("fir: 200 samples compared, 197 mismatches, first at 60 ns"), std::string::npos)
        << sim->out();
}

}  // namespace
}  // namespace vindar::test
