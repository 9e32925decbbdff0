// program_conventions_test.cpp: what every program of ours answers at its command line: --help on
// standard output with status 0, --version, and a bad argument refused with the usage on standard
// error and status 2.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.h"

namespace {

struct runC {
    int status = -1;
    std::string out, err;
};

// Runs the program with one argument and no input, within a time limit, keeping both outputs apart.
runC run(const std::string& program, const std::string& argument) {
    vindar::test::processC process({program, argument}, ".", vindar::test::processC::errorsE::apart);
    process.closeInput();
    runC result;
    result.status = process.finish(std::chrono::seconds(20)).value_or(-1);
    result.out = process.out();
    result.err = process.err();
    return result;
}

TEST(ProgramConventions, HelpVersionAndABadArgumentAnswerAsUsersExpect) {
    const std::string bin = VINDAR_BIN_DIR;
    for (const std::string& program : {bin + "/zelmar", bin + "/tresso-cat", bin + "/vindar-cosim",
                                       bin + "/vindar-regress", std::string(VINDAR_SOURCE_DIR) + "/tools/run.sh"}) {
        SCOPED_TRACE(program);
        const runC help = run(program, "--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");

        const runC version = run(program, "--version");
        EXPECT_EQ(version.status, 0);
        EXPECT_NE(version.out.find(std::string("(Vindar) ") + VINDAR_VERSION + "\n"), std::string::npos)
            << version.out;

        const runC bad = run(program, "--no-such-option");
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find("usage: "), std::string::npos) << bad.err;
    }
}

}  // namespace
