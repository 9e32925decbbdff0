// tools/run.sh, the demo's command: what it refuses before it builds or runs anything.
#include <gtest/gtest.h>

#include "support/process.h"

namespace vindar::test {
namespace {

const std::string sourceDir = VINDAR_SOURCE_DIR;

// A sample count that is missing, not a number or below one would let a run that compared nothing
// report a pass; each is refused with the usage text, before anything is built.
TEST(RunScript, RefusesArgumentsThatCheckNothing) {
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--samples", "0"}, "--samples 0 is not a count of at least 1"},
        {{"--samples", "abc"}, "--samples abc is not a count of at least 1"},
        {{"--samples", "-5"}, "--samples -5 is not a count of at least 1"},
        {{"--samples", "2.5"}, "--samples 2.5 is not a count of at least 1"},
        {{"--samples", ""}, "--samples  is not a count of at least 1"},
        {{"--samples"}, "--samples needs a count"},
        {{"--pipe", "--samples"}, "--samples needs a count"},
        {{"--model"}, "--model needs a function name"},
        {{"--sample", "10"}, "unknown option --sample"},
        {{"--sim"}, "--sim needs icarus, verilator or ghdl"},
        {{"--sim", "vcs"}, "--sim needs icarus, verilator or ghdl"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {sourceDir + "/tools/run.sh"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        processC run(argv);
        EXPECT_EQ(run.finish(), 2) << c.says << ": " << run.out();
        EXPECT_NE(run.out().find("run.sh: " + c.says + "\n"), std::string::npos) << run.out();
        EXPECT_NE(run.out().find("usage: tools/run.sh"), std::string::npos) << run.out();
        EXPECT_EQ(run.out().find("unbound variable"), std::string::npos) << run.out();
        EXPECT_EQ(run.out().find("samples compared"), std::string::npos) << run.out();
    }
}

}  // namespace
}  // namespace vindar::test
