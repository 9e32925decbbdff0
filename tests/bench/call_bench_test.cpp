// call_bench in its quick mode: the benchmark program runs every row and writes its figures as JSON.
//
// No figure is judged here (CI machines are shared and their times drift); what is checked is that
// the program keeps working against the real module and that what it writes is well-formed JSON
// with the rows a reader expects.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CallBench, QuickRunWritesEveryRowAsJson) {
    char pattern[] = "/tmp/call-bench-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // The pipe has one name per user: a private runtime directory keeps this run's pipe server
    // apart from any other test's.
    vindar::test::processC bench({std::string(VINDAR_BIN_DIR) + "/call_bench", "--quick", "--json",
                                  (dir / "out.json").string()},
                                 ".", vindar::test::processC::errorsE::apart, {"XDG_RUNTIME_DIR=" + dir.string()});
    bench.closeInput();
    ASSERT_EQ(bench.finish(std::chrono::seconds(100)), std::optional<int>(0)) << bench.err();
    EXPECT_NE(bench.out().find("Targets:"), std::string::npos);

    // Strict: a stray comma, an unquoted name or a bare NaN fail the parse.
    nlohmann::json report;
    try {
        report = nlohmann::json::parse(slurp(dir / "out.json"));
    } catch (const nlohmann::json::exception& fault) {
        FAIL() << "not JSON: " << fault.what();
    }
    EXPECT_EQ(report["mode"], "quick");
    ASSERT_TRUE(report["rows"].is_array());

    // Every group of rows is there (the widths over both ways), and every row that ran has its figures.
    std::map<std::string, int> groups;
    for (const nlohmann::json& row : report["rows"]) {
        const std::string name = row.value("name", "");
        ++groups[row.value("group", "")];
        if (!row.value("available", false)) {
            EXPECT_FALSE(row.value("note", "").empty()) << name;
            continue;
        }
        ASSERT_TRUE(row["median_us"].is_number()) << name;
        EXPECT_GT(row["median_us"].get<double>(), 0.0) << name;
        EXPECT_GE(row["p99_us"].get<double>(), row["median_us"].get<double>()) << name;
        EXPECT_GT(row["calls"].get<double>(), 0.0) << name;
    }
    const std::map<std::string, int> expected = {{"baseline", 3}, {"call", 2},  {"spinning", 1},   {"bounded", 2},
                                                 {"spaced", 1},   {"gaps", 6},  {"ports", 5},      {"width", 6},
                                                 {"simulators", 3},
                                                 {"program", 1},  {"pipe", 3}};
    EXPECT_EQ(groups, expected);
    ASSERT_TRUE(report["targets"].is_array());
    EXPECT_FALSE(report["targets"].empty());
    // The plot beside the figures, with a line for each series it drew.
    const std::string svg = slurp(dir / "out.svg");
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("<path d=\"M"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace

// The simulators rows start the program again as each simulator; what such a child is given on
// its command line is checked word by word, and a word out of bounds ends it with a text that
// names the word, before it connects to anything.
TEST(CallBench, SimulatorProcessRefusesEachWordOutOfBoundsByName) {
    struct caseC {
        std::vector<std::string> words;
        std::string named;
    };
    const std::vector<caseC> cases = {
        {{"4449", "4", "32", "f", "1", "100"}, "port ports width function warm-up stretch-ms compute-us"},
        {{"x", "4", "32", "f", "1", "100", "0"}, "'x' is not a number"},
        {{"0", "4", "32", "f", "1", "100", "0"}, "'0' is not a number from 1 to 65535"},
        {{"4449", "4x", "32", "f", "1", "100", "0"}, "'4x' is not a number"},
        {{"4449", "4", "-1", "f", "1", "100", "0"}, "'-1' is not a number"},
        {{"4449", "4", "32", "f", "1", "99999999999999999999", "0"}, "'99999999999999999999' is not a number"},
        {{"4449", "4", "32", "f", "1", "100", "1000001"}, "'1000001' is not a number from 0 to 1000000"},
    };
    for (const caseC& c : cases) {
        SCOPED_TRACE(c.named);
        std::vector<std::string> argv{std::string(VINDAR_BIN_DIR) + "/call_bench", "--simulator-process"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        vindar::test::processC child(argv, ".", vindar::test::processC::errorsE::apart);
        child.closeInput();
        EXPECT_EQ(child.finish(std::chrono::seconds(30)), std::optional<int>(2));
        EXPECT_NE(child.err().find(c.named), std::string::npos) << child.err();
    }
}
