// call_bench in its quick mode: the benchmark program runs every row and writes its figures as JSON.
//
// No figure is judged here (CI machines are shared and their times drift); what is checked is that
// the program keeps working against the real module and that what it writes is well-formed JSON
// with the rows a reader expects.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Just enough of a JSON reader to check the output: strict about syntax (a stray comma, an unquoted
// name or a bare NaN fail), keeping what the test looks at.
struct jsonValue {
    enum kindT { null, boolean, number, string, array, object } kind = null;
    bool flag = false;
    double value = 0;
    std::string text;
    std::vector<jsonValue> items;
    std::map<std::string, jsonValue> fields;

    const jsonValue& operator[](const std::string& name) const {
        static const jsonValue missing;
        auto it = fields.find(name);
        return it == fields.end() ? missing : it->second;
    }
};

class jsonReaderC {
public:
    explicit jsonReaderC(std::string text) : s(std::move(text)) {}

    // Throws a text naming the offset of the first fault.
    jsonValue document() {
        jsonValue v = parse();
        skip();
        if (at != s.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) { throw what + " at offset " + std::to_string(at); }
    void skip() {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    }
    bool take(char c) {
        skip();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }
    bool word(const char* w) {
        const std::string ws(w);
        if (s.compare(at, ws.size(), ws) != 0) return false;
        at += ws.size();
        return true;
    }
    std::string quoted() {
        expect('"');
        std::string out;
        while (at < s.size() && s[at] != '"') {
            const char c = s[at++];
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size()) fail("unfinished escape");
            const char e = s[at++];
            static const std::string simple = "\"\\/bfnrt";
            if (e == 'u') {
                if (at + 4 > s.size()) fail("short \\u escape");
                for (int i = 0; i < 4; ++i)
                    if (!std::isxdigit(static_cast<unsigned char>(s[at + i]))) fail("bad \\u escape");
                at += 4;
                out += '?';
            } else if (simple.find(e) != std::string::npos) {
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                fail("bad escape");
            }
        }
        if (at >= s.size()) fail("unfinished string");
        ++at;
        return out;
    }
    jsonValue parse() {
        skip();
        if (at >= s.size()) fail("no value");
        jsonValue v;
        const char c = s[at];
        if (c == '{') {
            ++at;
            v.kind = jsonValue::object;
            if (take('}')) return v;
            do {
                skip();
                std::string name = quoted();
                expect(':');
                v.fields[name] = parse();
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++at;
            v.kind = jsonValue::array;
            if (take(']')) return v;
            do v.items.push_back(parse());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = jsonValue::string;
            v.text = quoted();
        } else if (word("true") || word("false")) {
            v.kind = jsonValue::boolean;
            v.flag = s[at - 1] == 'e' && s[at - 2] == 'u';
        } else if (word("null")) {
            v.kind = jsonValue::null;
        } else {
            const std::size_t begin = at;
            if (s[at] == '-') ++at;
            if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at]))) fail("bad value");
            while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.' || s[at] == 'e' ||
                                     s[at] == 'E' || s[at] == '+' || s[at] == '-'))
                ++at;
            v.kind = jsonValue::number;
            std::size_t used = 0;
            v.value = std::stod(s.substr(begin, at - begin), &used);
            if (used != at - begin) fail("bad number");
        }
        return v;
    }

    std::string s;
    std::size_t at = 0;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CallBenchJsonReader, RefusesWhatIsNotJson) {
    for (const char* bad : {"", "{", "{\"a\": 1,}", "[1 2]", "{a: 1}", "[NaN]", "[1] x", "\"\\q\""}) {
        EXPECT_THROW(jsonReaderC(bad).document(), std::string) << bad;
    }
    const jsonValue v = jsonReaderC(R"({"a": [1, -2.5e3, "x\n", true, null], "b": {}})").document();
    EXPECT_EQ(v["a"].items.size(), 5u);
    EXPECT_EQ(v["a"].items[1].value, -2500.0);
    EXPECT_TRUE(v["a"].items[3].flag);
}

TEST(CallBench, QuickRunWritesEveryRowAsJson) {
    char pattern[] = "/tmp/call-bench-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // The pipe has one name per user: a private runtime directory keeps this run's pipe server
    // apart from any other test's.
    const std::string command = "XDG_RUNTIME_DIR='" + dir.string() + "' timeout 100 '" + VINDAR_BIN_DIR +
                                "/call_bench' --quick --json '" + (dir / "out.json").string() + "' > '" +
                                (dir / "table").string() + "' 2> '" + (dir / "err").string() + "'; echo $? > '" +
                                (dir / "status").string() + "'";
    std::system(command.c_str());
    ASSERT_EQ(slurp(dir / "status"), "0\n") << slurp(dir / "err");
    EXPECT_NE(slurp(dir / "table").find("Targets:"), std::string::npos);

    jsonValue report;
    try {
        report = jsonReaderC(slurp(dir / "out.json")).document();
    } catch (const std::string& fault) {
        FAIL() << "not JSON: " << fault;
    }
    EXPECT_EQ(report["mode"].text, "quick");
    ASSERT_EQ(report["rows"].kind, jsonValue::array);

    // Every group of rows is there, and every row that ran has its figures.
    std::map<std::string, int> groups;
    for (const jsonValue& row : report["rows"].items) {
        ++groups[row["group"].text];
        if (!row["available"].flag) {
            EXPECT_FALSE(row["note"].text.empty()) << row["name"].text;
            continue;
        }
        EXPECT_EQ(row["median_us"].kind, jsonValue::number) << row["name"].text;
        EXPECT_GT(row["median_us"].value, 0.0) << row["name"].text;
        EXPECT_GE(row["p99_us"].value, row["median_us"].value) << row["name"].text;
        EXPECT_GT(row["calls"].value, 0.0) << row["name"].text;
    }
    const std::map<std::string, int> expected = {{"baseline", 3}, {"call", 2},       {"spaced", 1},
                                                 {"ports", 5},    {"width", 3},      {"simulators", 3},
                                                 {"program", 1},  {"pipe", 3}};
    EXPECT_EQ(groups, expected);
    EXPECT_EQ(report["targets"].kind, jsonValue::array);
    EXPECT_FALSE(report["targets"].items.empty());
    // The plot beside the figures, with a line for each series it drew.
    const std::string svg = slurp(dir / "out.svg");
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("<path d=\"M"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
