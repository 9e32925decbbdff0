// zelmarProcessC: the zelmar program run as a process of its own, for behaviour between processes.
#include "support/zelmar_process.h"

#include <utility>

#include "support/socket_pair.h"

namespace vindar::test {

namespace {

// Puts the program's path in front of the arguments, because processC takes the complete argument
// vector, program included.
std::vector<std::string> zelmarCommand(std::vector<std::string> arguments) {
    std::vector<std::string> argv{std::string(VINDAR_BIN_DIR) + "/zelmar"};
    for (std::string& a : arguments) argv.push_back(std::move(a));
    return argv;
}

}  // namespace

zelmarProcessC::zelmarProcessC(std::vector<std::string> arguments)
    : processC(zelmarCommand(std::move(arguments)), ".", errorsE::apart) {}

// The status and its numbered marker go out on one command line, status first, so once the marker
// can be read the answer is already in the output. The number tells each question's marker from
// the one before.
bool awaitOneConnection(processC& host) {
    int asked = 0;
    return waitUntil(
        [&] {
            const std::string marker = "status asked " + std::to_string(++asked);
            host.write("vindar('status'), disp('" + marker + "')\n");
            return host.readUntil(marker, std::chrono::seconds(60)) &&
                   host.out().find("with 1 connection") != std::string::npos;
        },
        std::chrono::seconds(30));
}

int zelmarProcessC::finish(std::chrono::milliseconds timeout) {
    // Ending the input is what lets the program exit, so it has to come before the wait.
    closeInput();
    return processC::finish(timeout).value_or(-1);
}

}  // namespace vindar::test
