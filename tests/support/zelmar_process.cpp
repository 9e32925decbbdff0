// zelmarProcessC: the zelmar program run as a process of its own, for behaviour between processes.
#include "support/zelmar_process.h"

#include <utility>

namespace vindar::test {

namespace {

std::vector<std::string> zelmarCommand(std::vector<std::string> arguments) {
    std::vector<std::string> argv{std::string(VINDAR_BIN_DIR) + "/zelmar"};
    for (std::string& a : arguments) argv.push_back(std::move(a));
    return argv;
}

}  // namespace

zelmarProcessC::zelmarProcessC(std::vector<std::string> arguments)
    : processC(zelmarCommand(std::move(arguments)), ".", errorsE::apart) {}

int zelmarProcessC::finish(std::chrono::milliseconds timeout) {
    closeInput();
    return processC::finish(timeout).value_or(-1);
}

}  // namespace vindar::test
