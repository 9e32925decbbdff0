// bench/vpi_cosim.sh: the cycle counts it refuses before it builds or times anything.
#include <gtest/gtest.h>

#include "support/process.h"

namespace vindar::test {
namespace {

const std::string sourceDir = VINDAR_SOURCE_DIR;

// Each figure is the time of N cycles less that of one, over N - 1: a count below 2 or not a number
// could give no figure, or a meaningless one.
TEST(VpiCosimScript, RefusesACycleCountItCannotTimeWith) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"0"}, {"1"}, {"-5"}, {"abc"}, {"1e3"}, {""}, {"1000", "2000"}}) {
        std::vector<std::string> argv = {sourceDir + "/bench/vpi_cosim.sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        processC run(argv);
        EXPECT_EQ(run.finish(), 2) << args.front() << ": " << run.out();
        EXPECT_EQ(run.out(), "usage: bench/vpi_cosim.sh [SAMPLES]   (a whole number of cycles, at least 2)\n")
            << args.front();
    }
}

}  // namespace
}  // namespace vindar::test
