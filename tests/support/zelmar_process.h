// zelmarProcessC: the zelmar program run as a process of its own, for behaviour between processes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"

namespace vindar::test {

// bin/zelmar started with these arguments, its standard error kept apart from its output.
class zelmarProcessC : public processC {
public:
    explicit zelmarProcessC(std::vector<std::string> arguments);

    // Sends one command line.
    void command(const std::string& line) { write(line + "\n"); }
    // Closes standard input (the program then exits the orderly way) and answers the exit status
    // (128 + signal when a signal ended it, -1 when it did not end in time).
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
};

// Asks a zelmar program that runs a server for its status until it shows one simulator connected;
// false when it did not within 30 s. A simulator that calls back to back keeps Zelmar's thread
// serving its calls for as long as the host thread manager's budget allows, so the command line may
// answer only after that: each question is marked and its answer awaited for longer than the budget,
// rather than asked again.
bool awaitOneConnection(processC& host);

}  // namespace vindar::test
