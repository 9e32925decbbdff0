// status_report_test.cpp: the status line and structure for no server and for each kind of server.
#include "gateway/status_report.h"

#include <gtest/gtest.h>

#include "support/host_values.h"

#include <memory>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "gateway/gateway.h"
#include "gateway/module_state.h"
#include "host/embedding.h"

namespace {

using vindar::serverC;
using vindar::test::fakeServerC;
using vindar::test::fieldText;

class StatusReport : public ::testing::Test {
protected:
    // The server sits in module-wide state that outlives the fixture, so it is dropped here or the
    // next test would find it. This body runs before the host member is destroyed, so the host is
    // still there to run the reset.
    ~StatusReport() override {
        host.runOnHost([] { vindar::moduleState().currentServer.reset(); });
    }
    zelmar::hostC host;
};

TEST_F(StatusReport, ReportsEachKindOfServer) {
    // Each fake server is given this name, but only the shared memory cases expect it in ipc_id;
    // the socket cases expect their port as text.
    const std::string pipe = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67";
    struct statusCase {
        int kind;
        int port;
        int connections;
        std::string line;
        std::string comm;
        std::string ipcId;
    };
    // The counts 0, 1 and 2 check the wording: only 1 takes the singular "connection".
    const std::vector<statusCase> cases = {
        {serverC::socketKind, 4449, 1, "Vindar socket server is running on port 4449 with 1 connection\n",
         "sockets", "4449"},
        {serverC::socketKind, 51234, 0, "Vindar socket server is running on port 51234 with 0 connections\n",
         "sockets", "51234"},
        {serverC::socketKind, 4449, 2, "Vindar socket server is running on port 4449 with 2 connections\n",
         "sockets", "4449"},
        {serverC::sharedMemoryKind, 0, 0, "Vindar shared memory server is running with 0 connections\n",
         "shared memory", pipe},
        {serverC::sharedMemoryKind, 0, 1, "Vindar shared memory server is running with 1 connection\n",
         "shared memory", pipe},
    };
    for (const statusCase& c : cases) {
        SCOPED_TRACE(c.line);
        const zelmar::resultC result = host.runOnHost([&] {
            // The assignment also destroys the fake server of the previous case.
            vindar::moduleState().currentServer = std::make_unique<fakeServerC>(c.kind, c.port, pipe, c.connections);
            vindar::printStatus();
            zxArray* status = vindar::statusStruct();
            // A failed ASSERT leaves only this lambda, not the test, so the checks after runOnHost
            // still run and the loop goes on.
            ASSERT_TRUE(zxIsStruct(status));
            ASSERT_EQ(zxGetNumberOfElements(status), 1u);
            ASSERT_EQ(zxGetNumberOfFields(status), 3);
            // The field order is checked as well as the names, so reordering the fields in
            // statusStruct fails here.
            EXPECT_STREQ(zxGetFieldNameByNumber(status, 0), "comm");
            EXPECT_STREQ(zxGetFieldNameByNumber(status, 1), "connections");
            EXPECT_STREQ(zxGetFieldNameByNumber(status, 2), "ipc_id");
            EXPECT_EQ(fieldText(status, "comm"), c.comm);
            const zxArray* connections = zxGetField(status, 0, "connections");
            ASSERT_NE(connections, nullptr);
            // The count must be a double, the host's default numeric class, not an integer class.
            EXPECT_EQ(zxGetClassID(connections), zxDOUBLE_CLASS);
            EXPECT_EQ(zxGetScalar(connections), c.connections);
            EXPECT_EQ(fieldText(status, "ipc_id"), c.ipcId);
        });
        ASSERT_TRUE(result.ok) << result.errorText;
        // The output is compared whole, so statusStruct must print nothing of its own after the
        // line from printStatus.
        EXPECT_EQ(result.printed, c.line);
    }
}

TEST_F(StatusReport, WithoutAServerPrintsNotRunningAndAnswersAnEmptyDoubleMatrix) {
    const zelmar::resultC result = host.runOnHost([] {
        // Clears the state explicitly, so the test does not depend on what ran before it.
        vindar::moduleState().currentServer.reset();
        vindar::printStatus();
        const zxArray* status = vindar::statusStruct();
        // Without a server the answer is a real 0-by-0 double, not a struct with empty fields, so
        // code reading "comm" from it must check for a struct first.
        EXPECT_EQ(zxGetClassID(status), zxDOUBLE_CLASS);
        EXPECT_EQ(zxGetM(status), 0u);
        EXPECT_EQ(zxGetN(status), 0u);
        EXPECT_FALSE(zxIsComplex(status));
    });
    ASSERT_TRUE(result.ok) << result.errorText;
    EXPECT_EQ(result.printed, "Vindar is NOT running\n");
}

}  // namespace
