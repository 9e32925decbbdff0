// wire_script: the C++ client's side of the Python client's golden-bytes test (test_wire_bytes.py).
//
//   wire_script tcp PORT     connects to 127.0.0.1:PORT and runs the script below: registrations of
//                            every port type, values, calls (each answered by the peer), a rename,
//                            a call under another name, goodbye
//   wire_script locate NAME  prints where the pipe NAME lives: "CODE SOCKET LOCK"
//
// The test runs the same script through the Python client and compares the bytes each one sent.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "client/server_connection.h"
#include "platform/pipe_directory.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wire_script tcp PORT | wire_script locate NAME\n");
        return 2;
    }
    const std::string what = argv[1];
    if (what == "locate") {
        win32::pipeLocation location;
        const std::uint32_t code = win32::locatePipe(argv[2], false, location);
        std::printf("%u %s %s\n", code, location.socketPath.c_str(), location.lockPath.c_str());
        return 0;
    }
    try {
        auto client = tresso::serverConnectionC::connect("127.0.0.1", std::uint16_t(std::stoi(argv[2])));
        client->registerStdLogic(1, "/tb/dut/a", {8});
        client->registerStdLogic(2, "/tb/dut/s");
        client->registerInteger(3, "/tb/dut/i", -5, 1000);
        client->registerReal(4, "/tb/dut/r", {2});
        client->registerTime(5, "/tb/dut/t", -12);
        client->registerCharLiteral(6, "/tb/dut/c", 0, 2, "abc", {3});
        client->registerEnum8(7, "/tb/dut/e", 0, 1, {"idle", "run"});
        client->registerEnum32(8, "/tb/dut/w", 0, 0, {"only"});
        client->registerFunction(1, "model", -9, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 3});
        client->portStdLogic(1, "01XZ01LH");
        client->portStdLogic(2, "U");
        const std::int32_t integer[] = {-5};
        client->portIntegers(3, integer);
        const double reals[] = {2.5, -0.125};
        client->portReals(4, reals);
        const std::int64_t times[] = {1234567890123};
        client->portTimes(5, times);
        client->portLiterals(6, "cab");
        client->portLabels(7, {"run"});
        client->portLabels(8, {"only"});
        client->call(1, 1234567890123);
        client->readReply();
        client->portIntegers(3, integer);
        client->call(1, -7);
        client->readReply();
        client->renameFunction(1, "other");
        client->callAs(1, 5, "third");
        client->readReply();
        client->remoteShutdown();
    } catch (const std::string& text) {
        std::fprintf(stderr, "wire_script: %s\n", text.c_str());
        return 1;
    }
    return 0;
}
