// vindar_cosim_test.cpp: how vindar-cosim ends a host that does not end when asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.h"

namespace {

// A host whose at-exit work hangs (here: one that ignores SIGTERM) is killed after its grace; what
// the user reads is the simulation's verdict and nothing of the shell's own job reports.
TEST(VindarCosim, AHostThatMustBeKilledLeavesNoShellReport) {
    const auto dir = std::filesystem::temp_directory_path() / ("vindar-cosim-hung-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto host = dir / "zelmar";
    std::ofstream(host) << "#!/bin/sh\n"
                           "trap '' TERM\n"
                           "echo 'Vindar socket server is running on port 1 with 0 connections.'\n"
                           "while :; do sleep 0.1; done\n";
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    vindar::test::processC run({std::string(VINDAR_BIN_DIR) + "/vindar-cosim", "--zelmar", host.string(), "--",
                                "echo", "simulated"});
    run.closeInput();
    EXPECT_EQ(run.finish(std::chrono::seconds(30)), 0);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run.out(), "simulated\n");
}

}  // namespace
