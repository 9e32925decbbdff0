// command_test.cpp: the command line of the host: argument forms, the command form, assignments,
// displays, and bad lines that fail clearly while the host goes on.
#include <gtest/gtest.h>

#include <string>

#include "host/embedding.h"
#include "zelmar.h"

namespace {

// GoogleTest builds a new fixture for each test, so variables, recorded feature calls and the last
// error start afresh in each one. The rows of a table inside one test share the same host, though,
// so their order can matter.
class CommandTest : public ::testing::Test {
protected:
    zelmar::hostC host;
};

// feature records the canonical text of its arguments, which shows what the parser made of them.
TEST_F(CommandTest, ArgumentForms) {
    // Rows that pin down less obvious rules: int64(-2.5) rounds away from zero to -3, a converted
    // matrix is recorded without its int64 wrapper, and in the command form words arrive as text,
    // so 4449 becomes '4449' and x'y'z joins into 'xyz'. The lasterr row expects empty text, which
    // holds only while no earlier row has failed.
    struct caseC {
        const char* line;
        const char* recorded;
    } cases[] = {
        {"feature('ThreadServiceRequest', 2)", "feature('ThreadServiceRequest', 2)"},
        {"feature('it''s', '')", "feature('it''s', '')"},
        {"feature(4449, -1, 4449.9, 1e-9, +2.5E3, .5)", "feature(4449, -1, 4449.9, 1e-09, 2500, 0.5)"},
        {"feature(Inf, -Inf, NaN)", "feature(Inf, -Inf, NaN)"},
        {"feature([], [ ], [1 2 3], [1, -2, 3.5], [1 2; 3 4])", "feature([], [], [1 2 3], [1 -2 3.5], [1 2; 3 4])"},
        {"feature(int64(5), int64(-2.5), int64([1 2]))", "feature(int64(5), int64(-3), [1 2])"},
        {"feature", "feature()"},
        {"feature()", "feature()"},
        {"feature socket 4449", "feature('socket', '4449')"},
        {"feature   'two words'  x'y'z;", "feature('two words', 'xyz')"},
        {"v = [7 8];, feature(v, v)", "feature([7 8], [7 8])"},
        {"feature ( 1 , 2 )  % a comment", "feature(1, 2)"},
        {"feature(lasterr)", "feature('')"},
    };
    for (auto& c : cases) {
        std::size_t before = host.featureCalls().size();
        auto r = host.run(c.line);
        ASSERT_TRUE(r.ok) << c.line << ": " << r.errorText;
        // Exactly one new record proves that back() belongs to this line and not to an earlier
        // row, and that the list is not empty when it is read.
        ASSERT_EQ(host.featureCalls().size(), before + 1) << c.line;
        EXPECT_EQ(host.featureCalls().back(), c.recorded) << c.line;
    }
}

TEST_F(CommandTest, AssignmentsAndDisplays) {
    // The ipc_id field is left unset on purpose: an empty slot must display as [], while the inner
    // structure without fields shows only its size and class.
    host.defineFunction("st", [](int, zxArray* plhs[], int, const zxArray*[]) {
        const char* names[] = {"comm", "connections", "ipc_id", "inner"};
        zxArray* s = zxCreateStructMatrix(1, 1, 4, names);
        zxSetField(s, 0, "comm", zxCreateString("socket"));
        zxSetField(s, 0, "connections", zxCreateDoubleScalar(2));
        zxSetField(s, 0, "inner", zxCreateStructMatrix(1, 1, 0, nullptr));
        plhs[0] = s;
    });
    // Leaves plhs untouched, so the row that calls it expects no display, not even an ans.
    host.defineFunction("nothing", [](int, zxArray*[], int, const zxArray*[]) {});
    // Fills just the outputs asked for: [p, q] = deal2 arrives with nlhs 2 and yields 0 and 1.
    host.defineFunction("deal2", [](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        for (int i = 0; i < nlhs; i++) plhs[i] = zxCreateDoubleScalar(i);
    });
    // Rows run in order in one workspace: x, t and s are assigned first and read by later rows.
    // The int64(9007199254740993) row shows that the literal passes through a double: 2^53 + 1 has
    // no double of its own and ends as 9007199254740992.
    struct caseC {
        const char* line;
        const char* printed;
    } cases[] = {
        {"x = 5", "x = 5\n"},
        {"x = 5;", ""},
        {"x", "x = 5\n"},
        {"t = 'it''s'", "t = 'it''s'\n"},
        {"u = t", "u = 'it''s'\n"},
        {"[]", "ans = []\n"},
        {"''", "ans = ''\n"},
        {"0.1", "ans = 0.1\n"},
        {"1e-9", "ans = 1e-09\n"},
        {"-Inf", "ans = -Inf\n"},
        {"m = [1 2; 3 4]", "m = [1 2; 3 4]\n"},
        {"int64(-7)", "ans = -7\n"},
        {"int64(9007199254740993)", "ans = 9007199254740992\n"},
        {"s = st()", "s = \n    comm: 'socket'\n    connections: 2\n    ipc_id: []\n    inner: [1x1 struct]\n"},
        {"st;", ""},
        {"nothing", ""},
        {"a = 1, b = 2; c = 3", "a = 1\nc = 3\n"},
        {"disp('some text'); disp(42); disp([1 2]); disp([])", "some text\n42\n[1 2]\n"},
        {"disp(s)", "    comm: 'socket'\n    connections: 2\n    ipc_id: []\n    inner: [1x1 struct]\n"},
        {"% only a comment", ""},
        {"", ""},
        {"[p, q] = deal2", "p = 0\nq = 1\n"},
        {"[p q] = deal2;", ""},
    };
    for (auto& c : cases) {
        auto r = host.run(c.line);
        EXPECT_TRUE(r.ok) << c.line << ": " << r.errorText;
        EXPECT_EQ(r.printed, c.printed) << c.line;
    }
}

TEST_F(CommandTest, BadLinesFailClearlyAndTheHostGoesOn) {
    // Columns count from 1 and may lie one past the end: "x = " has four characters and fails at
    // column 5. An unclosed text is reported at its opening quote instead. The last four rows
    // parse but fail when run, so their messages carry no column.
    struct caseC {
        const char* line;
        const char* text;
    } cases[] = {
        {"feature(", "Cannot parse the command at column 9: expected a value."},
        {"feature(1 2)", "Cannot parse the command at column 11: expected ',' or ')'."},
        {"x = ", "Cannot parse the command at column 5: expected a value after '='."},
        {"x = 'open", "Cannot parse the command at column 5: the text has no closing quote."},
        {"x = [1 2", "Cannot parse the command at column 9: expected ']'."},
        {"x = [1 2; 3]", "Cannot parse the command at column 13: the rows of the matrix differ in length."},
        {"x = 1e", "Cannot parse the command at column 6: expected digits in the exponent."},
        {"x = 5 6", "Cannot parse the command at column 7: expected ';' or ',' between statements."},
        {"x = #", "Cannot parse the command at column 5: unexpected character '#'."},
        {"x = [a]", "Cannot parse the command at column 6: expected a number or ']'."},
        {"nosuch(1)", "Undefined function 'nosuch'."},
        {"[a, b] = 5", "Too many output arguments."},
        {"x = 1; x(1)", "Indexing into the variable 'x' is not supported."},
        {"pause('soon')", "The argument of pause must be a number of seconds."},
    };
    for (auto& c : cases) {
        auto r = host.run(c.line);
        EXPECT_FALSE(r.ok) << c.line;
        EXPECT_EQ(r.errorText, c.text) << c.line;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.console.rfind("Error [", 0), 0u) << r.console;
    }
    // Statements before the failing one have run; the failure stopped the rest of the line.
    auto r = host.run("y = 1; nosuch; y = 2");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(host.run("y").printed, "y = 1\n");
}

TEST_F(CommandTest, VariablesAreTheWorkspacesAndNamesNeverReachTheFileSystem) {
    std::size_t before = host.liveArrays();
    ASSERT_TRUE(host.run("v = [1 2 3]; w = v; v = 'replaced'").ok);
    // Three assignments leave two arrays: the matrix, still held by w, and the new text in v.
    EXPECT_EQ(host.liveArrays(), before + 2);
    auto r = host.runOnHost([] {
        const zxArray* w = zelmar::hostC::variable("w");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(zxGetN(w), 3u);
        EXPECT_EQ(zelmar::hostC::variable("missing"), nullptr);
        // With the flag set, the failed call returns a nonzero code and the entry carries on,
        // which is why r.ok is still true below.
        zexSetTrapFlag(1);
        EXPECT_NE(zexCallZelmar(0, nullptr, 0, nullptr, "../bin/hello"), 0);
    });
    EXPECT_TRUE(r.ok);
    // The display doubles each quote inside the text, so the quotes around the name appear twice.
    EXPECT_EQ(host.run("lasterr").printed, "ans = 'Undefined function ''../bin/hello''.'\n");
}

}  // namespace
