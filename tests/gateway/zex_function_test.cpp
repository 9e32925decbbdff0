// zex_function_test.cpp: the vindar command through the real host, with the module loaded by name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "host/embedding.h"
#include "support/private_runtime_dir.h"
#include "zelmar.h"

namespace {

const std::string notRunning = "Vindar is NOT running\n";
const std::string sharedMemoryRunning = "Vindar shared memory server is running with 0 connections\n";
const std::string syntaxError =
    "Syntax error in TCP/IP address; use one of the following forms:\n    port\n    port@host\n"
    "    host:port\n";
const std::string standardWarning80 =
    "Warning: The specified port number : '80' is in the 'standard' ports section(<1024), which is NOT "
    "recommended  \n";

std::string runningOn(int port) {
    return "Vindar socket server is running on port " + std::to_string(port) + " with 0 connections\n";
}

struct commandCase {
    std::string command;
    std::string printed;
    std::string warnings;
    std::string error;  // empty: the command succeeds
};

class VindarCommand : public ::testing::Test {
protected:
    VindarCommand() : host(zelmar::hostOptionsC{false, {VINDAR_BIN_DIR}}) {
        // A value that is neither numeric nor text, for the option checks.
        host.defineFunction("makestruct", [](int, zxArray* plhs[], int, const zxArray*[]) {
            const char* fields[] = {"a"};
            plhs[0] = zxCreateStructMatrix(1, 1, 1, fields);
        });
    }

    void expectCases(const std::vector<commandCase>& cases) {
        for (const commandCase& c : cases) {
            SCOPED_TRACE(c.command);
            const zelmar::resultC result = host.run(c.command);
            EXPECT_EQ(result.printed, c.printed);
            EXPECT_EQ(result.warnings, c.warnings);
            if (c.error.empty()) {
                EXPECT_TRUE(result.ok) << result.errorText;
            } else {
                EXPECT_FALSE(result.ok);
                EXPECT_EQ(result.errorId, "DuvUzarad");
                EXPECT_EQ(result.errorText, c.error);
            }
        }
    }

    // Before the host: the shared-memory servers started here get a pipe of this test's own.
    vindar::test::privateRuntimeDirC pipes;
    zelmar::hostC host;
};

TEST_F(VindarCommand, CommandsInAnyLetterCaseAndWithTooManyArguments) {
    expectCases({
        {"vindar('status')", notRunning, "", ""},
        {"vindar('Status')", notRunning, "", ""},
        {"vindar STATUS", notRunning, "", ""},
        {"vindar('kill')", "", "Warning: Vindar server was not running.\n", ""},
        {"vindar('Stop')", "", "Warning: Vindar server was not running.\n", ""},
        {"vindar('status', 1)", "", "", "Too many arguments for 'STATUS' command."},
        {"vindar('stop', 'x')", "", "", "Too many arguments for 'STOP' command."},
        {"vindar('KiLL', 1, 2)", "", "", "Too many arguments for 'KILL' command."},
    });
}

TEST_F(VindarCommand, UnknownCommandsAndBadPairs) {
    expectCases({
        {"vindar('foo')", "", "", "Unrecognized command: 'FOO'"},
        {"vindar('socket')", "", "", "Unrecognized command: 'SOCKET'"},
        // Upper-casing touches a to z only: the bytes of a non-ASCII letter stay as they are.
        {"vindar('st\xc3\xa4tus')", "", "", "Unrecognized command: 'ST\xc3\xa4TUS'"},
        {"vindar('foo', 1)", "", "", "Unrecognized property: 'FOO'"},
        {"vindar('so', 1)", "", "", "Unrecognized property: 'SO'"},
        {"vindar('timer', 'sec')", "", "", "Unrecognized property: 'TIMER'"},
        {"vindar('socket', 4449, 'time')", "", "", "Options must be given as Name:Value pairs"},
        {"vindar(5)", "", "", "Options must be given as Name:Value pairs"},
        {"vindar(5, 6)", "", "",
         "Input parameters must be ('option',value) pairs, where 'option' is a string such as 'port',etc"},
        {"vindar('socket', 4449, [1 2], 'sec')", "", "",
         "Input parameters must be ('option',value) pairs, where 'option' is a string such as 'port',etc"},
        // The first failing pair ends the call, before later pairs are looked at.
        {"vindar('bar', 1, 5, 6)", "", "", "Unrecognized property: 'BAR'"},
    });
}

TEST_F(VindarCommand, OptionValuesAndTheirFailures) {
    ASSERT_TRUE(host.run("s = makestruct();").ok);
    expectCases({
        {"vindar('socket', s)", "", "", "'Socket' option requires either a port number or service name"},
        {"vindar('time', 'ms')", "", "", "Timetype option requires either: 'sec' or 'int64'"},
        {"vindar('time', 5)", "", "", "Timetype option requires either: 'sec' or 'int64'"},
        {"vindar('time', s)", "", "", "Timetype option requires either: 'sec' or 'int64'"},
        {"vindar('socket', 'host:')", "", "", syntaxError},
        {"vindar('socket', '   ')", "", "", "Null socket port description"},
        {"vindar('socket', '70000')", "", "", "Socket ports limited to values between 0 and 65535"},
        {"vindar('socket', 'nosuchhost.invalid:4449')", "", "",
         "Unable to locate specified server: nosuchhost.invalid\n"},
    });
}

TEST_F(VindarCommand, StartsWithoutASocketOptionServeTheSharedMemoryPipe) {
    for (const char* command : {"vindar()", "vindar('time', 'Int64')", "vindar('time', 'int64', 'TIME', 'sec')",
                                // An empty description is no Socket option at all.
                                "vindar('socket', '')"}) {
        SCOPED_TRACE(command);
        const zelmar::resultC started = host.run(command);
        ASSERT_TRUE(started.ok) << started.errorText;
        EXPECT_EQ(started.printed, sharedMemoryRunning);
        EXPECT_EQ(started.warnings, "");
        EXPECT_EQ(host.run("vindar('stop')").printed, "Vindar server was shutdown\n");
    }
}

// A port that the system hands out for port 0 and nobody holds right now; the server binds it a
// moment later. Any other listener may hold a fixed port (the README's own example listens on 4449),
// so the tests that start servers take their ports this way.
std::uint16_t pickedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    socklen_t length = sizeof where;
    const bool picked = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                        getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) == 0;
    if (s >= 0) close(s);
    return picked ? ntohs(where.sin_port) : 0;
}

std::string replaced(std::string text, const std::string& name, const std::string& value) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
}

// The system hands out ports for port 0 from a range that reaches past 49151.
std::string dynamicWarning(int port) {
    return "Warning: The specified port number : '" + std::to_string(port) +
           "' is in the 'dynamic' ports section(>49151), which is NOT recommended \n";
}

const std::string inUse = "bind() failed: Sock Failure ID =10048 Address already in use\n";

// Each number form of the Socket option, started on a port the system picked: P stands for it. The
// ports of pairs that a later pair overrides are never bound, so they may be any number.
TEST_F(VindarCommand, SocketOptionsStartAServerOnTheirPort) {
    const std::vector<std::string> cases = {
        "vindar('sOcKeTs', P.9)",
        "vindar('socXYZ', P, 'time', 'INT64')",
        "vindar('socket', int64(P))",
        "vindar('socket', P65536)",  // a port number past 65535 wraps around
        "vindar('socket', 'P@localhost')",
        "vindar('socket', 'localhost:P')",
        // Later pairs override earlier ones.
        "vindar('socket', 5000, 'socket', P)",
        "vindar('socket', 'localhost:80', 'socket', '127.0.0.1:P')",
        // Whatever the order, the description is never parsed once a number was given: no warning
        // about port 80, no lookup of a host that does not exist.
        "vindar('socket', '4449', 'socket', P)",
        "vindar('socket', P, 'socket', 'localhost:80')",
        "vindar('socket', 'nosuchhost.invalid:80', 'socket', P)",
    };
    for (const std::string& form : cases) {
        SCOPED_TRACE(form);
        // Another process may take the picked port before the server binds it: then pick again.
        zelmar::resultC started;
        std::uint16_t port = 0;
        for (int tries = 0; tries < 5 && (tries == 0 || started.errorText == inUse); ++tries) {
            port = pickedPort();
            ASSERT_NE(port, 0);
            const std::string command = replaced(replaced(form, "P65536", std::to_string(port + 65536)), "P",
                                                 std::to_string(port));
            started = host.run(command);
        }
        ASSERT_TRUE(started.ok) << started.errorText;
        EXPECT_EQ(started.printed, runningOn(port));
        EXPECT_EQ(started.warnings, port > 49151 ? dynamicWarning(port) : "");
        // It really listens there.
        auto client = tresso::clientC::connect("127.0.0.1", port);
        EXPECT_NE(client, nullptr);
        client.reset();
        EXPECT_EQ(host.run("vindar('stop')").printed, "Vindar server was shutdown\n");
    }
}

// -1 means port 65535, which must then be tested itself: when another process holds it, the case is
// skipped, saying so.
TEST_F(VindarCommand, SocketMinusOneStartsOnPort65535) {
    const zelmar::resultC started = host.run("vindar('socket', -1)");
    EXPECT_EQ(started.warnings, dynamicWarning(65535));
    if (!started.ok && started.errorText == inUse)
        GTEST_SKIP() << "port 65535 is held by another process; vindar('socket', -1) was not tried";
    ASSERT_TRUE(started.ok) << started.errorText;
    EXPECT_EQ(started.printed, runningOn(65535));
    auto client = tresso::clientC::connect("127.0.0.1", 65535);
    EXPECT_NE(client, nullptr);
    client.reset();
    EXPECT_EQ(host.run("vindar('stop')").printed, "Vindar server was shutdown\n");
}

TEST_F(VindarCommand, SocketPortZeroAndStandardPorts) {
    // Port 0, by number or as an empty matrix, lets the system choose; the status shows its choice.
    for (const char* command : {"vindar('socket', 0)", "vindar('socket', [])"}) {
        SCOPED_TRACE(command);
        const zelmar::resultC started = host.run(command);
        ASSERT_TRUE(started.ok) << started.errorText;
        const std::string prefix = "Vindar socket server is running on port ";
        ASSERT_EQ(started.printed.rfind(prefix, 0), 0u) << started.printed;
        EXPECT_NE(std::stoi(started.printed.substr(prefix.size())), 0);
        host.run("vindar('stop')");
    }

    // Standard ports warn before the bind, which only a privileged process gets past.
    const std::vector<commandCase> standard = {
        {"vindar('socket', 80)", "", standardWarning80, ""},
        {"vindar('socket', ' 127.0.0.1:ftp ')", "",
         "Warning: The specified port number : '21' is in the 'standard' ports section(<1024), which is "
         "NOT recommended  \n",
         ""},
    };
    for (const commandCase& c : standard) {
        SCOPED_TRACE(c.command);
        const zelmar::resultC started = host.run(c.command);
        EXPECT_EQ(started.warnings, c.warnings);
        if (!started.ok) {
            EXPECT_EQ(started.errorText.rfind("bind() failed: Sock Failure ID =", 0), 0u);
        }
        host.run("vindar('stop')");
    }
}

TEST_F(VindarCommand, APercentSignInAMessageIsShownLiterally) {
    expectCases({
        {"vindar('%s%d%n')", "", "", "Unrecognized command: '%S%D%N'"},
        {"vindar('100%', 1)", "", "", "Unrecognized property: '100%'"},
    });
    const zelmar::resultC result = host.run("vindar('%s')");
    EXPECT_EQ(result.console, "Error [DuvUzarad]: Unrecognized command: '%S'\n");
}

TEST_F(VindarCommand, StatusWithoutAServerReturnsAnEmptyDoubleMatrix) {
    const zelmar::resultC result = host.run("s = vindar('status');");
    ASSERT_TRUE(result.ok) << result.errorText;
    EXPECT_EQ(result.printed, notRunning);
    const zelmar::resultC inspect = host.runOnHost([] {
        const zxArray* s = zelmar::hostC::variable("s");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(zxGetClassID(s), zxDOUBLE_CLASS);
        EXPECT_EQ(zxGetM(s), 0u);
        EXPECT_EQ(zxGetN(s), 0u);
        EXPECT_FALSE(zxIsComplex(s));
    });
    EXPECT_TRUE(inspect.ok) << inspect.errorText;
}

}  // namespace
