// connection_trace_test.cpp: the connection trace that VINDAR_TRACE switches on: every connection's
// start and end with its peer, number, functions and reason, socket and pipe alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client/pipe_connect.h"
#include "support/private_runtime_dir.h"
#include "support/vindar_host.h"

namespace {

namespace fs = std::filesystem;
using vindar::test::vindarHostC;

// Each test is a process of its own, and the trace reads its target when the first connection
// comes: setting it here, before any host exists, is what a user's environment does.
class ConnectionTrace : public ::testing::Test {
protected:
    ConnectionTrace() : file(fs::path(pipes.path()) / "trace.log") {
        setenv("VINDAR_TRACE", file.c_str(), 1);
    }
    ~ConnectionTrace() override { unsetenv("VINDAR_TRACE"); }

    std::string trace() const {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits until the trace holds n lines with marker; false when it did not in time.
    bool waitFor(const std::string& marker, int n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = trace();
            int found = 0;
            for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++found;
            if (found >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    vindar::test::privateRuntimeDirC pipes;
    fs::path file;
    vindarHostC vindar;
};

TEST_F(ConnectionTrace, RecordsEachSocketConnectionsPeerFunctionsAndWhyItEnded) {
    vindar.startSocketServer();
    {
        auto sim = vindar.connect();
        sim->registerStdLogic(1, "tb/dut/a");
        sim->registerFunction(1, "fir", -9, {1}, {});
        sim->registerFunction(2, "vadd", -9, {1}, {});
        sim->flush();
        sim->close();
    }
    ASSERT_TRUE(waitFor(" ended ", 1)) << trace();
    {
        auto sim = vindar.connect();
        const std::uint8_t noSuchCode[] = {0xEE};
        sim->sendRaw(noSuchCode);
        sim->flush();
        ASSERT_TRUE(sim->readUntilClosed(std::chrono::seconds(10)).has_value());
    }
    ASSERT_TRUE(waitFor(" ended ", 2)) << trace();

    std::istringstream lines(trace());
    std::string line[4];
    for (auto& l : line) std::getline(lines, l);
    // Each line starts with a UTC timestamp to the microsecond.
    for (auto& l : line) EXPECT_EQ(l.substr(19, 1) + l.substr(26, 10), ".Z vindar: ") << l;
    EXPECT_NE(line[0].find("vindar: connection 1 from 127.0.0.1:"), std::string::npos) << line[0];
    EXPECT_NE(line[0].find(" started"), std::string::npos) << line[0];
    EXPECT_NE(line[1].find("connection 1 from 127.0.0.1:"), std::string::npos) << line[1];
    EXPECT_NE(line[1].find(" ended (functions: fir, vadd): "), std::string::npos) << line[1];
    EXPECT_NE(line[2].find("connection 2 from 127.0.0.1:"), std::string::npos) << line[2];
    EXPECT_NE(line[3].find("connection 2 "), std::string::npos) << line[3];
    EXPECT_NE(line[3].find(" ended (functions: none): "), std::string::npos) << line[3];
    // The reason is the text the server ended the connection with, the one "STATUS" shows once.
    EXPECT_NE(vindar.run("vindar('status')").printed.find(line[3].substr(line[3].find("): ") + 3)),
              std::string::npos)
        << line[3];
}

TEST_F(ConnectionTrace, RecordsAStrangerTurnedAwayByTheClientsList) {
    const std::uint16_t port = vindar.startSocketServer("'socket', 0, 'clients', '10.0.0.0/8'");
    ASSERT_NE(port, 0);
    EXPECT_THROW(tresso::clientC::connect("127.0.0.1", port, std::chrono::seconds(10)), std::string);
    ASSERT_TRUE(waitFor(" refused: ", 1)) << trace();
    EXPECT_NE(trace().find("vindar: connection from 127.0.0.1 refused: Connection attempt from 127.0.0.1, which "
                           "is not among the allowed clients - connection closed\n"),
              std::string::npos)
        << trace();
}

TEST_F(ConnectionTrace, RecordsPipeConnectionsWhoseEndsNothingElseKeeps) {
    ASSERT_TRUE(vindar.startPipeServer());
    {
        auto sim = tresso::connectPipe(tresso::vindarPipeName, std::chrono::seconds(10));
        sim->registerStdLogic(1, "tb/a");
        sim->registerFunction(1, "invert", -9, {1}, {});
        sim->flush();
        sim->remoteShutdown();
    }
    ASSERT_TRUE(waitFor(" ended ", 1)) << trace();
    const std::string text = trace();
    EXPECT_NE(text.find("connection 1 from the pipe \\\\.\\pipe\\"), std::string::npos) << text;
    EXPECT_NE(text.find(" ended (functions: invert): "), std::string::npos) << text;
}

}  // namespace
