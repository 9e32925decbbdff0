// vindar_add_cosim_test (cmake/VindarCosimTest.cmake), as a user's project meets it: which
// arguments it takes when the project is configured, and which it refuses there.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"

namespace vindar::test {
namespace {

const std::string sourceDir = VINDAR_SOURCE_DIR;

// A project of a user's own that makes one co-simulation test with the given arguments; configured
// alone, with no compiler and no simulator, since only the function's checks are asked.
processC configure(const std::filesystem::path& dir, const std::string& arguments) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.24)\n"
                                             "project(cosim_arguments LANGUAGES NONE)\n"
                                             "set(VINDAR_COSIM_PROGRAM /bin/true)\n"
                                             "set(VINDAR_ZELMAR_PROGRAM /bin/true)\n"
                                             "include(" << sourceDir << "/cmake/VindarCosimTest.cmake)\n"
                                             "enable_testing()\n"
                                             "vindar_add_cosim_test(sim " << arguments << " COMMAND /bin/true {vindar})\n";
    return processC({"cmake", "-S", dir.string(), "-B", (dir / "build").string()});
}

// The pipe serves one simulator at a time, so several runs against one host need TCP: a test that
// asks for both is refused when it is made, not when it runs and fails.
TEST(CosimTestFunction, RefusesManyRunsOverThePipe) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vindar-cosim-arguments-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    const struct {
        std::string arguments;
        bool accepted;
    } cases[] = {
        {"PIPE RUNS 2", false},
        {"RUNS 2 PIPE", false},
        {"RUNS 4", true},
        {"PIPE RUNS 1", true},
        {"PIPE", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        processC cmake = configure(root / std::to_string(n++), c.arguments);
        const std::optional<int> status = cmake.finish();
        ASSERT_TRUE(status.has_value()) << c.arguments;
        EXPECT_EQ(*status == 0, c.accepted) << c.arguments << ": " << cmake.out();
        const bool refused = cmake.out().find("vindar_add_cosim_test(sim): RUNS needs TCP") != std::string::npos;
        EXPECT_EQ(refused, !c.accepted) << c.arguments << ": " << cmake.out();
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vindar::test
