// vindarHostC: a real host with vindar.zex loaded, a socket server on a free port and its clients.
#include "support/vindar_host.h"

#include <gtest/gtest.h>

#include "support/socket_pair.h"
#include "zelmar.h"

namespace vindar::test {

std::uint16_t portOfStatusLine(const std::string& line) {
    const std::string marker = "running on port ";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::stoul(line.substr(at + marker.size())));
}

vindarHostC::vindarHostC() : host(zelmar::hostOptionsC{false, {VINDAR_BIN_DIR}}) {}

// The module's at-exit function stops whatever server is left, as it does when Zelmar exits.
vindarHostC::~vindarHostC() { host.stop(); }

zelmar::resultC vindarHostC::run(const std::string& command) { return host.run(command); }

std::uint16_t vindarHostC::startSocketServer(const std::string& arguments) {
    const zelmar::resultC started = host.run("vindar(" + arguments + ")");
    EXPECT_TRUE(started.ok) << started.errorText;
    port = started.ok ? portOfStatusLine(started.printed) : 0;
    EXPECT_NE(port, 0) << started.printed;
    return port;
}

bool vindarHostC::startPipeServer(const std::string& arguments) {
    const zelmar::resultC started = host.run("vindar(" + arguments + ")");
    EXPECT_TRUE(started.ok) << started.errorText;
    EXPECT_EQ(started.printed, "Vindar shared memory server is running with 0 connections\n");
    return started.ok;
}

int vindarHostC::connections() {
    int count = -1;
    const zelmar::resultC asked = host.runOnHost([&] {
        zxArray* outputs[1] = {nullptr};
        const zxArray* inputs[1] = {zxCreateString("status")};
        // Called as the module's entry point would be, so that nothing is printed into the results
        // of the commands under test.
        zexCallZelmar(1, outputs, 1, const_cast<zxArray**>(inputs), "vindar");
        if (outputs[0] != nullptr && zxIsStruct(outputs[0]))
            count = static_cast<int>(zxGetScalar(zxGetField(outputs[0], 0, "connections")));
    });
    // "STATUS" takes the logged connection error with it; keep it where a test can still see it.
    const std::string logged = "Server Error (Logged) = ";
    const std::size_t at = asked.printed.find(logged);
    if (at != std::string::npos) swallowedLog += asked.printed.substr(at + logged.size());
    return count;
}

bool vindarHostC::waitConnections(int n, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return connections() == n; }, timeout);
}

std::unique_ptr<tresso::serverConnectionC> vindarHostC::connect() { return tresso::serverConnectionC::connect("127.0.0.1", port); }

}  // namespace vindar::test
