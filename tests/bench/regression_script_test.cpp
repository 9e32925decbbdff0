// bench/regression.py: a batch of co-simulations end to end with a handful of samples, and the words
// it refuses before it starts anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/verilog_design.h"

namespace vindar::test {
namespace {

// Runs the benchmark script as a child process and judges it by its exit code, its error text and
// the files it leaves. The first test needs a simulator and a finished build, then follows one
// batch from the command line through the JSON report to the plot. The second passes words that
// must end the script with code 1 and a text naming the trouble.
const std::string sourceDir = VINDAR_SOURCE_DIR;
// The folder above the binaries: /w/build/bin gives /w/build. With a trailing slash parent_path
// would strip only the slash and leave /w/build/bin.
const std::string buildFolder = std::filesystem::path(VINDAR_BIN_DIR).parent_path().string();

// Two co-simulations at once over each transport beside two Icarus-alone runs: every series has its
// wall time, ratio and processor times, and the plot is beside the figures.
TEST(RegressionScript, RunsABatchOverBothTransportsAndWritesFiguresAndPlot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the simulators of the batch load the plain build's binding";
#endif
    if (!haveIcarus()) GTEST_SKIP() << "no Icarus here";
    // The process id keeps test processes running at the same time out of each other's files. A
    // failed ASSERT returns before the remove_all at the end, so the folder then stays behind.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("regression-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The label before the equals sign comes back in the report: "this" joined with each transport
    // names the series "this pipe" and "this tcp". The single count 2 is why counts has one row,
    // with k equal to 2.
    processC run({"python3", sourceDir + "/bench/regression.py", "--samples", "50", "--counts", "2", "--rounds", "1",
                  "--build", "this=" + buildFolder, "--json", (dir / "out.json").string()},
                 ".", processC::errorsE::apart);
    ASSERT_EQ(run.finish(std::chrono::seconds(120)), 0) << run.err();
    std::ifstream in(dir / "out.json");
    const nlohmann::json report = nlohmann::json::parse(in);
    ASSERT_EQ(report["counts"].size(), 1u);
    const nlohmann::json& row = report["counts"][0];
    EXPECT_EQ(row["k"], 2);
    for (const char* name : {"icarus", "this pipe", "this tcp"}) {
        SCOPED_TRACE(name);
        // Must be an ASSERT: row is const, and operator[] on a const json object is undefined for
        // a key that is absent.
        ASSERT_TRUE(row["series"].contains(name));
        EXPECT_GT(row["series"][name]["wall"].get<double>(), 0.0);
        EXPECT_GT(row["series"][name]["simulator_cpu"].get<double>(), 0.0);
        EXPECT_GT(row["series"][name]["ratio"].get<double>(), 0.0);
    }
    EXPECT_GT(row["series"]["this pipe"]["host_cpu"].get<double>(), 0.0);
    // No word asked for this path; the script puts the plot beside out.json under the same stem.
    std::ifstream svg(dir / "out.svg");
    std::stringstream text;
    text << svg.rdbuf();
    // rfind from position 0 can match only at the very start. A plot that was never written leaves
    // the text empty, which gives npos and fails here too.
    EXPECT_EQ(text.str().rfind("<svg ", 0), 0u);
    std::filesystem::remove_all(dir);
}

TEST(RegressionScript, RefusesWordsItCannotRunWith) {
    struct caseC {
        std::vector<std::string> words;
        std::string named;
    };
    for (const caseC& c : std::vector<caseC>{{{"--counts", "0"}, "--counts takes numbers from 1 to 256"},
                                             {{"--counts", "a,b"}, "--counts takes a comma list of whole numbers"},
                                             {{"--samples", "1"}, "--samples takes at least 2"},
                                             {{"--transports", "udp"}, "--transports takes pipe and tcp"},
                                             {{"--build", "x=/nonexistent"}, "no build/bin/zelmar"}}) {
        SCOPED_TRACE(c.named);
        std::vector<std::string> argv = {"python3", sourceDir + "/bench/regression.py"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        processC run(argv, ".", processC::errorsE::apart);
        EXPECT_EQ(run.finish(std::chrono::seconds(30)), 1);
        // Looks for the words anywhere in the error text, so whatever the script prints around
        // them does not matter.
        EXPECT_NE(run.err().find(c.named), std::string::npos) << run.err();
    }
}

}  // namespace
}  // namespace vindar::test
