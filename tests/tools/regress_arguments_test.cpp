// regress_arguments_test.cpp: every wrong command line of vindar-regress is refused with a text that
// names what is wrong and status 2, before anything reaches Slurm: a wrong choice of tests, numbers out
// of range, files that cannot serve (a commands file, a JUnit file to run again, a secret file).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/private_runtime_dir.h"
#include "support/process.h"

namespace {

// One table drives the whole test: each row becomes a separate run of the program, and the checks
// are EXPECTs, so a row that fails does not keep the later ones from running.
TEST(RegressArguments, EveryWrongCommandLineIsRefusedWithItsReason) {
    vindar::test::privateRuntimeDirC dir;
    const std::string d = dir.path();
    // Writes a fixture into the directory and answers its full path. The temporary stream closes
    // at the end of its statement, so the content is on disk before a program is given the path.
    auto file = [&](const std::string& name, const std::string& content) {
        std::ofstream(d + "/" + name) << content;
        return d + "/" + name;
    };
    // A valid file, for the rows whose mistake lies in another argument: the commands file itself
    // must not be the reason for the refusal.
    const std::string commands = file("good.txt", "one: -- true\n");
    const std::string empty = file("empty.txt", "# nothing here\n\n");
    const std::string quoting = file("quoting.txt", "one: -- echo 'unclosed\n");
    // The name is repeated on the second line, and the expected reason points there (":2:"), not
    // at the first use.
    const std::string twice = file("twice.txt", "one: -- true\none: -- false\n");
    const std::string bare = file("bare.txt", "one: --path x --\n");
    // Well-formed XML, so it is refused for what it lacks; broken.xml leaves its root element open
    // and is refused as unreadable.
    const std::string notJunit = file("not.xml", "<testsuites><testsuite><testcase name='a'/></testsuite></testsuites>");
    const std::string broken = file("broken.xml", "<testsuites>");
    // A lone newline: the file is not zero bytes long, yet the expected reason calls it empty.
    const std::string noSecret = file("secret", "\n");
    struct badCase {
        std::vector<std::string> arguments;
        std::string reason;
    };
    // Some rows hold two mistakes and so fix which is reported first. The directory d has no
    // CTestTestfile.cmake, yet with -R "fir(" the expected reason is the bad expression; only
    // --build d alone expects the complaint about the folder.
    const std::vector<badCase> cases = {
        {{}, "give one of --build, --commands and --rerun"},
        {{"--build", d, "--commands", commands}, "give one of --build, --commands and --rerun"},
        {{"--commands", commands, "-R", "fir"}, "-R and -L choose among a build's tests: give --build too"},
        {{"--build", d, "-R", "fir("}, "'fir(' is no regular expression"},
        {{"--commands", commands, "--tasks", "0"}, "--tasks takes a whole number from 1 to 10000, not '0'"},
        {{"--commands", commands, "--tasks", "many"}, "--tasks takes a whole number from 1 to 10000, not 'many'"},
        {{"--commands", commands, "--max-running", "0"}, "--max-running takes a whole number from 1 to 10000, not '0'"},
        {{"--commands", commands, "--timeout", "-5"}, "--timeout takes a whole number from 1 to 86400, not '-5'"},
        {{"--commands", commands, "--wait", "1e9"}, "--wait takes a whole number from 1 to 604800, not '1e9'"},
        {{"--commands", commands, "--host-path", d}, "--host-path, --clients, --secret-file and --zelmar are for --shared-host"},
        {{"--commands", commands, "--shared-host", "--host-path", d + "/none"}, "--host-path '" + d + "/none' is no folder"},
        {{"--commands", commands, "--shared-host", "--clients", "node1"},
         "--clients takes IPv4 addresses and blocks separated by commas, not 'node1'"},
        {{"--commands", commands, "--shared-host", "--secret-file", d + "/none"},
         "cannot read the secret file '" + d + "/none'"},
        {{"--commands", commands, "--shared-host", "--secret-file", noSecret}, "the secret file '" + noSecret + "' is empty"},
        {{"--commands", commands, "--sbatch-arg", "account"}, "--sbatch-arg takes sbatch options, not 'account'"},
        {{"--build", d}, "'" + d + "' is no ctest build folder (no CTestTestfile.cmake)"},
        {{"--commands", commands, "--output", d + "/none/out.xml"}, "the folder of --output '" + d + "/none/out.xml' does not exist"},
        {{"--commands", d + "/none"}, "cannot read the commands file '" + d + "/none'"},
        {{"--commands", empty}, "the commands file '" + empty + "' names no co-simulation"},
        {{"--commands", quoting}, quoting + ":1: No closing quotation"},
        {{"--commands", twice}, twice + ":2: a second co-simulation named 'one'"},
        {{"--commands", bare}, bare + ":1: no simulator command"},
        {{"--rerun", d + "/none.xml"}, "cannot read the JUnit file '" + d + "/none.xml'"},
        {{"--rerun", broken}, "cannot read the JUnit file '" + broken + "'"},
        {{"--rerun", notJunit}, "'" + notJunit + "' was not written by vindar-regress: it names no build or commands file"},
    };
    for (const badCase& c : cases) {
        std::vector<std::string> argv = {std::string(VINDAR_BIN_DIR) + "/vindar-regress"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Joined only for the failure message, as in "--commands PATH --tasks 0 "; the program
        // gets the arguments as separate words.
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        vindar::test::processC process(argv, d, vindar::test::processC::errorsE::apart);
        // Ends the program's input at once, so a run that reads it meets end of file instead of
        // waiting for text.
        process.closeInput();
        // A run without a status within 30 s counts as -1, which fails the comparison with 2.
        EXPECT_EQ(process.finish(std::chrono::seconds(30)).value_or(-1), 2);
        // A substring search, so other text, such as a usage, may stand around the reason.
        EXPECT_NE(process.err().find(c.reason), std::string::npos) << process.err();
        EXPECT_EQ(process.out(), "");
    }
}

}  // namespace
