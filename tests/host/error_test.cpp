// error_test.cpp: errors of the host stand-in: unwinding, the trap flag, lasterr, unassigned outputs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/embedding.h"
#include "zelmar.h"

namespace {

// Runs failing commands and functions on a live host and checks what each failure leaves behind:
// the result's id, text and console, the answer a calling function gets, and what lasterr says
// later. The fixture gives every test its own host with two functions, one that raises an error
// and one that fills at most two outputs. Errors start in a command passed to run or in a body
// passed to runOnHost, and either unwind to that entry or, with the trap flag set, come back as a
// non-zero answer. Since lasterr outlives the command that failed, the order of runs within a test
// matters.
class ErrorTest : public ::testing::Test {
protected:
    ErrorTest() {
        host.defineFunction("fails", [](int, zxArray*[], int, const zxArray*[]) {
            zexErrMsgIdAndTxt("test:fails", "it failed with %d%%", 100);
        });
        host.defineFunction("two", [](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
            plhs[0] = zxCreateDoubleScalar(1);
            // Writes the second output only when the caller asked for it, and never a third, so a
            // call with three outputs leaves one unassigned.
            if (nlhs > 1) plhs[1] = zxCreateDoubleScalar(2);
        });
    }
    zelmar::hostC host;
};

TEST_F(ErrorTest, RaisedErrorEndsTheCommandAndReachesLasterr) {
    auto r = host.run("fails()");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, "test:fails");
    EXPECT_EQ(r.errorText, "it failed with 100%");
    EXPECT_EQ(r.console, "Error [test:fails]: it failed with 100%\n");
    auto last = host.run("lasterr");
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.printed, "ans = 'it failed with 100%'\n");
}

// With two outputs lasterr answers the identifier as well, so that a caller that trapped a failure
// can tell what kind it was; given a text (and an identifier) it replaces both.
TEST_F(ErrorTest, LasterrWithTwoOutputsGivesTheIdentifierToo) {
    host.run("fails()");
    EXPECT_EQ(host.run("[text, id] = lasterr").printed, "text = 'it failed with 100%'\nid = 'test:fails'\n");
    host.run("error('no identifier')");
    EXPECT_EQ(host.run("[text, id] = lasterr").printed, "text = 'no identifier'\nid = ''\n");
    EXPECT_EQ(host.run("lasterr('set by hand', 'my:own');").console, "");
    EXPECT_EQ(host.run("[text, id] = lasterr").printed, "text = 'set by hand'\nid = 'my:own'\n");
    // A text given alone clears the identifier too; otherwise 'my:own' from the previous call
    // would still show beside the new text.
    host.run("lasterr('text alone');");
    EXPECT_EQ(host.run("[text, id] = lasterr").printed, "text = 'text alone'\nid = ''\n");
    EXPECT_EQ(host.run("[a, b, c] = lasterr").errorText, "Too many output arguments.");
    EXPECT_EQ(host.run("lasterr('a', 'b', 'c')").errorText, "Too many input arguments.");
    EXPECT_EQ(host.run("lasterr('a', 5)").errorText, "The arguments of lasterr must be texts.");
}

TEST_F(ErrorTest, TrapFlagMakesAFailedCallReturn) {
    int answer = -1;
    bool reachedEnd = false;
    auto r = host.runOnHost([&] {
        zexSetTrapFlag(1);
        // Starts as a bogus non-null pointer, so the null check below proves that the failed call
        // cleared the output. It is never dereferenced.
        zxArray* out[1] = {reinterpret_cast<zxArray*>(0x1)};
        answer = zexCallZelmar(1, out, 0, nullptr, "fails");
        EXPECT_EQ(out[0], nullptr);
        zxArray* text = nullptr;
        // A failed ASSERT returns only from this lambda, not from the test; reachedEnd shows that
        // the body ran through.
        ASSERT_EQ(zexCallZelmar(1, &text, 0, nullptr, "lasterr"), 0);
        char* s = zxArrayToString(text);
        EXPECT_STREQ(s, "it failed with 100%");
        zxFree(s);
        reachedEnd = true;
    });
    EXPECT_TRUE(r.ok) << r.errorText;
    EXPECT_NE(answer, 0);
    EXPECT_TRUE(reachedEnd);
}

TEST_F(ErrorTest, WithoutTrapFlagAFailedCallUnwindsThroughTheCaller) {
    bool afterCall = false;
    auto r = host.runOnHost([&] {
        zexSetTrapFlag(0);
        zexCallZelmar(0, nullptr, 0, nullptr, "fails");
        // Must stay unreached: with the flag at 0 the error leaves the lambda from inside
        // zexCallZelmar, and runOnHost turns it into a failed result.
        afterCall = true;
    });
    EXPECT_FALSE(afterCall);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, "test:fails");
}

TEST_F(ErrorTest, ErrorBuiltinTakesOneTextLiterallyAndFormatsWithAnIdentifier) {
    // A lone argument is kept as is, so '50% of \n %s' keeps its percent sign and its backslash.
    // With more arguments the format is expanded: 'port %d of %s\n' with 3 and 'x' gives "port 3
    // of x" and a line end. A first argument counts as an identifier only if it looks like one;
    // 'no id: here' has a colon but also spaces, so it is the message.
    struct caseC {
        const char* command;
        const char* id;
        const char* text;
    } cases[] = {
        {"error('50% of \\n %s')", "", "50% of \\n %s"},
        {"error('my:id', 'port %d of %s\\n', 3, 'x')", "my:id", "port 3 of x\n"},
        {"error('value %g too big', 2.5)", "", "value 2.5 too big"},
        {"error('a:b:c', 'plain')", "a:b:c", "plain"},
        {"error('no id: here', 'x')", "", "no id: here"},
    };
    for (auto& c : cases) {
        auto r = host.run(c.command);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.errorId, c.id) << c.command;
        EXPECT_EQ(r.errorText, c.text) << c.command;
    }
    // A trapped call of error, as a job reporting its own failure does it, sets lasterr.
    auto r = host.runOnHost([] {
        zexSetTrapFlag(1);
        // The percent sign must survive, which holds because error gets this one text and does not
        // format it.
        zxArray* arg = zxCreateString("internal 100% failure");
        EXPECT_NE(zexCallZelmar(0, nullptr, 1, &arg, "error"), 0);
    });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(host.run("lasterr").printed, "ans = 'internal 100% failure'\n");
}

TEST_F(ErrorTest, OutputsNotAssignedFailTheCall) {
    // Asks for three outputs where the function assigns two, so the call fails although a and b
    // were filled.
    auto r = host.run("[a, b, c] = two()");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorText, "One or more output arguments not assigned during call to 'two'.");
    // Two different refusals: disp accepts no output at all, while feature accepts the request but
    // leaves the output empty.
    EXPECT_EQ(host.run("x = disp(1)").errorText, "Too many output arguments.");
    EXPECT_EQ(host.run("x = feature('a')").errorText,
              "One or more output arguments not assigned during call to 'feature'.");
    auto ok = host.run("[a, b] = two()");
    EXPECT_TRUE(ok.ok) << ok.errorText;
    EXPECT_EQ(ok.printed, "a = 1\nb = 2\n");
}

TEST_F(ErrorTest, ErrorLineEndsWithOneLineEnd) {
    struct caseC {
        const char* command;
        const char* console;
    } cases[] = {
        {"error('plain')", "Error: plain\n"},
        {"endsWithLineEnd", "Error: ends\n"},
        {"error('x:y', 'ends\\n')", "Error [x:y]: ends\n"},
    };
    host.defineFunction("endsWithLineEnd", [](int, zxArray*[], int, const zxArray*[]) {
        // A null identifier leaves out the bracketed part of the console line, and the line end
        // already in the text is not doubled.
        zexErrMsgIdAndTxt(nullptr, "ends\n");
    });
    for (auto& c : cases) EXPECT_EQ(host.run(c.command).console, c.console) << c.command;
    host.defineFunction("warns", [](int, zxArray*[], int, const zxArray*[]) {
        zexWarnMsgTxt("careful");
        zexWarnMsgTxt("done\n");
        zexPrintf("after\n");
    });
    auto r = host.run("warns");
    EXPECT_EQ(r.warnings, "Warning: careful\nWarning: done\n");
    EXPECT_EQ(r.printed, "after\n");
    // The console keeps warnings and printed text together in the order they came, while the two
    // fields above split them.
    EXPECT_EQ(r.console, "Warning: careful\nWarning: done\nafter\n");
}

TEST_F(ErrorTest, ForeignExceptionBecomesAnErrorAndTheHostGoesOn) {
    host.defineFunction("throws", [](int, zxArray*[], int, const zxArray*[]) { throw std::runtime_error("boom"); });
    auto r = host.run("throws");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorText, "Unexpected C++ exception: boom");
    EXPECT_TRUE(host.run("disp('still here')").ok);
}

TEST_F(ErrorTest, EndlessRecursionFailsInsteadOfOverflowingTheStack) {
    host.defineFunction("again", [](int, zxArray*[], int, const zxArray*[]) {
        // The trap flag is left unset, so the error raised at the limit unwinds through all the
        // nested calls to the command.
        zexCallZelmar(0, nullptr, 0, nullptr, "again");
    });
    auto r = host.run("again");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorText, "Maximum recursion limit of 500 reached.");
    EXPECT_TRUE(host.run("disp(1)").ok);
}

TEST_F(ErrorTest, EvalStringFailureIsShownAnsweredAndRecorded) {
    int answer = 0;
    auto r = host.runOnHost([&] {
        // No trap flag is needed here: zexEvalString answers non-zero by itself, and the body goes
        // on to the next command.
        answer = zexEvalString("error('inner:id', 'inner failure')");
        EXPECT_EQ(zexEvalString("disp('fine')"), 0);
    });
    EXPECT_TRUE(r.ok);
    EXPECT_NE(answer, 0);
    // The error line counts as printed output of the outer entry, which itself succeeds.
    EXPECT_EQ(r.printed, "Error [inner:id]: inner failure\nfine\n");
    EXPECT_EQ(host.evalStrings(),
              (std::vector<std::string>{"error('inner:id', 'inner failure')", "disp('fine')"}));
    EXPECT_EQ(host.run("lasterr").printed, "ans = 'inner failure'\n");
}

}  // namespace
