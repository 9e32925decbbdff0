// call_policy_test.cpp: which functions a simulator may have called: never the server's own command,
// and with the 'functions' option only those listed, under any of the three ways a name reaches
// Zelmar. Against the real module, over loopback and over the pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/pipe_connect.h"
#include "protocol/call_policy.h"
#include "support/plus_one.h"
#include "support/private_runtime_dir.h"
#include "support/vindar_host.h"

namespace {

using namespace std::chrono_literals;
using vindar::callPolicyC;
using vindar::refusalC;

std::string refusedText(const callPolicyC& policy, const std::string& name) {
    try {
        policy.check(name);
        return {};
    } catch (const refusalC& refusal) {
        return refusal;
    }
}

TEST(CallPolicy, NeverTheServersOwnCommandAndWithAListOnlyItsNames) {
    const std::string own = "' is the server's own command, which a simulator may not call";
    const std::string unlisted = "' is not among the functions this server lets simulators call";
    const callPolicyC any;
    const callPolicyC listed(std::set<std::string>{"plusone", "fir"});
    struct checkCase {
        std::string name;
        std::string byAny;
        std::string byListed;
    };
    const checkCase cases[] = {
        {"plusone", "", ""},
        {"fir", "", ""},
        {"other", "", "Function 'other" + unlisted},
        {"", "", "Function '" + unlisted},
        {"Plusone", "", "Function 'Plusone" + unlisted},  // Zelmar's names are exact
        {"vindar", "Function 'vindar" + own, "Function 'vindar" + own},
        // Where the module is found by file name, a file system that ignores case finds it anyway.
        {"VINDAR", "Function 'VINDAR" + own, "Function 'VINDAR" + own},
        {"vinDar", "Function 'vinDar" + own, "Function 'vinDar" + own},
        {"vindar2", "", "Function 'vindar2" + unlisted},
        // Zelmar takes the name as a C text: what follows a NUL is never called.
        {std::string("vindar\0fir", 10), "Function 'vindar" + own, "Function 'vindar" + own},
        {std::string("plusone\0x", 9), "", ""},
        {std::string("other\0plusone", 13), "", "Function 'other" + unlisted},
    };
    for (const checkCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusedText(any, c.name), c.byAny);
        EXPECT_EQ(refusedText(listed, c.name), c.byListed);
    }
}

TEST(CallPolicy, TheListTakesFunctionNamesSeparatedByCommas) {
    EXPECT_EQ(callPolicyC::parseList("plusone"), (std::set<std::string>{"plusone"}));
    EXPECT_EQ(callPolicyC::parseList(" plusone ,\tfir_model2, plusone"),
              (std::set<std::string>{"plusone", "fir_model2"}));

    const std::string required = "'Functions' option requires a comma-separated list of function names";
    struct badCase {
        const char* list;
        std::string expected;
    };
    const badCase cases[] = {
        {"", required},
        {" ", required},
        {"plusone,", required},
        {"plusone,,fir", required},
        {"plus one", required + ": 'plus one' is no function name"},
        {"2fir", required + ": '2fir' is no function name"},
        {"_fir", required + ": '_fir' is no function name"},
        {"pkg.fir", required + ": 'pkg.fir' is no function name"},
        {"fir;exit", required + ": 'fir;exit' is no function name"},
        {"fir, vindar", "'Functions' option cannot allow 'vindar', the server's own command"},
        {"Vindar", "'Functions' option cannot allow 'Vindar', the server's own command"},
    };
    for (const badCase& c : cases) {
        SCOPED_TRACE(c.list);
        try {
            callPolicyC::parseList(c.list);
            ADD_FAILURE() << "accepted";
        } catch (const std::string& text) {
            EXPECT_EQ(text, c.expected);
        }
    }
}

// A simulator connected beside the one under test, which must be served throughout.
class CallPolicyServer : public ::testing::Test {
protected:
    CallPolicyServer() { vindar::test::definePlusOne(vindar.host); }

    // What ended the connection, from the log; the server must still be running then.
    std::string endedWith(tresso::clientC& sim) {
        std::optional<std::vector<std::uint8_t>> answered;
        try {
            answered = sim.readUntilClosed(20s);
        } catch (const std::string&) {
            answered.emplace();
        }
        EXPECT_TRUE(answered.has_value()) << "the server kept the connection open";
        EXPECT_TRUE(vindar.waitConnections(1));
        const zelmar::resultC status = vindar.run("vindar('status')");
        const std::string marker = "Server Error (Logged) = ";
        const std::size_t at = status.printed.find(marker);
        std::string text = vindar.swallowedLog + (at == std::string::npos ? "" : status.printed.substr(at + marker.size()));
        vindar.swallowedLog.clear();
        return text;
    }

    vindar::test::vindarHostC vindar;
};

// Called from the wire, the command would run as a start request with the call's arguments: the
// running server would stop for every simulator. It is refused however its name reaches Zelmar.
TEST_F(CallPolicyServer, NoSimulatorCanHaveTheServersOwnCommandCalled) {
    ASSERT_NE(vindar.startSocketServer(), 0);
    vindar::test::plusOneClientC bystander(vindar.connect());
    const std::string refused = "Function 'vindar' is the server's own command, which a simulator may not call\n";
    struct wayCase {
        const char* what;
        void (*send)(tresso::clientC&);
    };
    const wayCase ways[] = {
        {"registered and called",
         [](tresso::clientC& sim) {
             sim.registerFunction(1, "vindar", 0, {}, {});
             sim.call(1, 1);
         }},
        {"renamed to",
         [](tresso::clientC& sim) {
             sim.registerFunction(1, "plusone", 0, {}, {});
             sim.renameFunction(1, "vindar");
             sim.call(1, 1);
         }},
        {"called once under its name",
         [](tresso::clientC& sim) {
             sim.registerFunction(1, "plusone", 0, {}, {});
             sim.callAs(1, 1, "vindar");
         }},
    };
    int served = 0;
    for (const wayCase& way : ways) {
        SCOPED_TRACE(way.what);
        auto sim = vindar.connect();
        way.send(*sim);
        EXPECT_EQ(endedWith(*sim), refused);
        ++served;
        EXPECT_EQ(bystander.call(served, served), "");
    }
    EXPECT_TRUE(vindar.run("vindar('status')").printed.find("running on port " + std::to_string(vindar.port)) !=
                std::string::npos);
}

TEST_F(CallPolicyServer, WithAListOnlyItsFunctionsCanBeRegisteredRenamedToOrCalledAs) {
    vindar.host.defineFunction("other", [](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        for (int i = 0; i < nlhs; ++i) plhs[i] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    ASSERT_NE(vindar.startSocketServer("'socket', 0, 'FUNCTIONS', 'fir, plusone'"), 0);
    vindar::test::plusOneClientC bystander(vindar.connect());
    EXPECT_EQ(bystander.call(1, 1), "");
    const std::string refused = "Function 'other' is not among the functions this server lets simulators call\n";
    struct wayCase {
        const char* what;
        void (*send)(tresso::clientC&);
    };
    const wayCase ways[] = {
        {"registered", [](tresso::clientC& sim) { sim.registerFunction(1, "other", 0, {}, {}); }},
        {"renamed to",
         [](tresso::clientC& sim) {
             sim.registerFunction(1, "plusone", 0, {}, {});
             sim.renameFunction(1, "other");
         }},
        {"called once under its name",
         [](tresso::clientC& sim) {
             sim.registerFunction(1, "plusone", 0, {}, {});
             sim.callAs(1, 1, "other");
         }},
    };
    int served = 1;
    for (const wayCase& way : ways) {
        SCOPED_TRACE(way.what);
        auto sim = vindar.connect();
        way.send(*sim);
        EXPECT_EQ(endedWith(*sim), refused);
        ++served;
        EXPECT_EQ(bystander.call(served, served), "");
    }
}

// The shared-memory server records no other end of a connection, but a refusal it logs: the user
// must learn why the simulator was turned away.
TEST(CallPolicyPipe, TheSharedMemoryServerLogsARefusal) {
    vindar::test::privateRuntimeDirC runtime;
    vindar::test::vindarHostC vindar;
    ASSERT_TRUE(vindar.startPipeServer("'functions', 'plusone'"));
    auto sim = tresso::connectPipe(tresso::vindarPipeName, 10s);
    sim->registerFunction(1, "other", 0, {}, {});
    std::optional<std::vector<std::uint8_t>> answered;
    try {
        answered = sim->readUntilClosed(20s);
    } catch (const std::string&) {
        answered.emplace();
    }
    EXPECT_TRUE(answered.has_value()) << "the server kept the connection open";
    ASSERT_TRUE(vindar.waitConnections(0));
    const std::string logged = vindar.swallowedLog + vindar.run("vindar('status')").printed;
    EXPECT_NE(logged.find("Function 'other' is not among the functions this server lets simulators call"),
              std::string::npos)
        << logged;
}

}  // namespace
