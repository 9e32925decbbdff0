// gateway_test.cpp: the one-server rule, stopping, the logged error and the at-exit function.
#include "gateway/gateway.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/fake_server.h"
#include "gateway/winsock.h"
#include "host/embedding.h"
#include "gateway/module_state.h"

namespace {

using vindar::serverC;
using vindar::test::fakeServerC;
using argumentT = std::variant<std::string, double>;

const std::string refusal = "Vindar server shutdown FAILED.\nMake sure all connections are closed.";
const std::string replacing =
    "Warning: Existing Vindar server shutting down (only one server is allowed per instance of Zelmar)\n";

// The gateway linked into this program, driven on a real host thread against servers that report and
// refuse as each test tells them to.
class Gateway : public ::testing::Test {
protected:
    Gateway() {
        // The one-time setup locks the module it runs in; here the gateway is part of the test program.
        host.runOnHost([] { vindar::moduleState().firstUse = false; });
    }
    ~Gateway() override {
        host.runOnHost([] {
            vindar::moduleState().currentServer.reset();
            vindar::stopWinsock();
        });
    }

    // A server of the given kind made current, owned by the gateway from then on.
    fakeServerC* install(int kind = serverC::socketKind) {
        record = {};
        auto server = std::make_unique<fakeServerC>(kind, 4449, "", 1, &record);
        fakeServerC* raw = server.get();
        host.runOnHost([&] { vindar::moduleState().currentServer = std::move(server); });
        return raw;
    }

    zelmar::resultC command(const std::vector<argumentT>& arguments, int outputCount = 0) {
        return host.runOnHost([&] {
            std::vector<const zxArray*> inputs;
            for (const argumentT& a : arguments) {
                if (const std::string* text = std::get_if<std::string>(&a)) {
                    inputs.push_back(zxCreateString(text->c_str()));
                } else {
                    inputs.push_back(zxCreateDoubleScalar(std::get<double>(a)));
                }
            }
            zxArray* outputs[1] = {nullptr};
            vindar::runVindarCommand(outputCount, outputs, static_cast<int>(inputs.size()), inputs.data());
            output = outputs[0] != nullptr;
        });
    }

    serverC* current() {
        serverC* server = nullptr;
        host.runOnHost([&] { server = vindar::moduleState().currentServer.get(); });
        return server;
    }

    zelmar::hostC host;
    vindar::test::fakeServerRecord record;
    bool output = false;
};

TEST_F(Gateway, StopAndKillShutTheServerDownAndDestroyIt) {
    for (const char* stop : {"stop", "KILL"}) {
        SCOPED_TRACE(stop);
        install();
        host.runOnHost([] { vindar::startWinsock(); });
        const zelmar::resultC stopped = command({std::string(stop)});
        ASSERT_TRUE(stopped.ok) << stopped.errorText;
        EXPECT_EQ(stopped.printed, "Vindar server was shutdown\n");
        EXPECT_EQ(stopped.warnings, "");
        EXPECT_EQ(record.shutdowns, 1);
        EXPECT_EQ(record.destructions, 1);
        EXPECT_EQ(current(), nullptr);
        bool winsockUp = true;
        host.runOnHost([&] { winsockUp = vindar::moduleState().winsockStarted; });
        EXPECT_FALSE(winsockUp);
    }
}

TEST_F(Gateway, AServerThatRefusesToStopStaysCurrent) {
    fakeServerC* server = install(serverC::sharedMemoryKind);
    server->refusal = refusal;
    const zelmar::resultC stopped = command({std::string("stop")});
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.errorId, "DuvUzarad");
    EXPECT_EQ(stopped.errorText, refusal);
    EXPECT_EQ(stopped.printed, "");
    EXPECT_EQ(record.shutdowns, 1);
    EXPECT_EQ(record.destructions, 0);
    EXPECT_EQ(current(), server);

    // A new start request cannot replace it either.
    const zelmar::resultC replaced = command({});
    EXPECT_EQ(replaced.warnings, replacing);
    EXPECT_EQ(replaced.errorText, refusal);
    EXPECT_EQ(record.shutdowns, 2);
    EXPECT_EQ(current(), server);
}

TEST_F(Gateway, AStartRequestEndsTheRunningServerBeforeItsOptionsAreChecked) {
    struct replaceCase {
        std::vector<argumentT> arguments;
        std::string error;
    };
    const std::vector<replaceCase> cases = {
        {{std::string("foo"), 1.0}, "Unrecognized property: 'FOO'"},
        {{std::string("socket"), 4449.0, std::string("time")}, "Options must be given as Name:Value pairs"},
        {{5.0, 6.0},
         "Input parameters must be ('option',value) pairs, where 'option' is a string such as 'port',etc"},
    };
    for (const replaceCase& c : cases) {
        SCOPED_TRACE(c.error);
        install();
        const zelmar::resultC result = command(c.arguments);
        EXPECT_EQ(result.warnings, replacing);
        EXPECT_EQ(result.errorText, c.error);
        EXPECT_EQ(record.shutdowns, 1);
        EXPECT_EQ(record.destructions, 1);
        EXPECT_EQ(current(), nullptr);
    }
    // Commands leave a running server alone, even the ones that fail.
    fakeServerC* server = install();
    for (const std::vector<argumentT>& arguments :
         std::vector<std::vector<argumentT>>{{std::string("foo")}, {std::string("status"), 1.0}}) {
        const zelmar::resultC result = command(arguments);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.warnings, "");
    }
    EXPECT_EQ(record.shutdowns, 0);
    EXPECT_EQ(current(), server);
}

// The layers below the gateway reach their parts of the module state only through what it installs:
// a part left out, or another object put in its place, would leave a layer with state of its own.
TEST(ModuleState, EachLayerReachesItsOwnPartOfTheOneState) {
    vindar::moduleStateC& state = vindar::moduleState();
    EXPECT_EQ(&vindar::arrayDisposalList(), &state.arrayDisposal);
    EXPECT_EQ(&vindar::protocolState(), &state.protocol);
    EXPECT_EQ(&vindar::serverState(), &state.server);
}

TEST_F(Gateway, StatusShowsTheLoggedConnectionErrorOnce) {
    install();
    host.runOnHost([] { vindar::moduleState().server.errorLog.set("Remote Shutdown requested! 100% %s"); });
    const std::string line = "Vindar socket server is running on port 4449 with 1 connection\n";

    const zelmar::resultC first = command({std::string("Status")}, 1);
    ASSERT_TRUE(first.ok) << first.errorText;
    EXPECT_EQ(first.printed, line + "Server Error (Logged) = Remote Shutdown requested! 100% %s\n");
    EXPECT_TRUE(output);

    const zelmar::resultC second = command({std::string("status")});
    ASSERT_TRUE(second.ok) << second.errorText;
    EXPECT_EQ(second.printed, line);
    EXPECT_FALSE(output);
}

TEST_F(Gateway, TheAtExitFunctionNeverThrowsAndLetsARefusingServerGo) {
    fakeServerC* server = install(serverC::sharedMemoryKind);
    server->refusal = refusal;
    const zelmar::resultC result = host.runOnHost([] { vindar::stopServerAtExit(); });
    EXPECT_TRUE(result.ok) << result.errorText;
    EXPECT_EQ(result.warnings, "Warning: " + refusal + "\n");
    // Its threads may still run, so it is not destroyed; it is no longer the current server either.
    EXPECT_EQ(record.destructions, 0);
    EXPECT_EQ(current(), nullptr);
    delete server;

    install();
    const zelmar::resultC clean = host.runOnHost([] { vindar::stopServerAtExit(); });
    EXPECT_TRUE(clean.ok) << clean.errorText;
    EXPECT_EQ(clean.warnings, "");
    EXPECT_EQ(record.shutdowns, 1);
    EXPECT_EQ(record.destructions, 1);
}

}  // namespace
