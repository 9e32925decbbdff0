// zelmarProcessC: the zelmar program run as a process of its own, for behaviour between processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vindar::test {

// bin/zelmar with pipes on its standard input, output and error; it inherits the environment, so it
// finds vindar.zex through ZELMAR_PATH and the test's pipe directory through XDG_RUNTIME_DIR. Every
// wait is bounded; a program still running at destruction is killed.
class zelmarProcessC {
public:
    explicit zelmarProcessC(std::vector<std::string> arguments);
    ~zelmarProcessC();
    zelmarProcessC(const zelmarProcessC&) = delete;
    zelmarProcessC& operator=(const zelmarProcessC&) = delete;

    // Sends one command line.
    void command(const std::string& line);
    // Reads until the output holds marker after position from; false when it did not in time.
    bool readUntil(const std::string& marker, std::size_t from = 0,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Closes standard input (the program then exits the orderly way) and answers the exit status
    // (128 + signal when a signal ended it, -1 when it did not end in time).
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::string out, err;

private:
    void drain(int& fd, std::string& into);

    pid_t pid = -1;
    bool reaped = false;
    int input = -1, output = -1, errors = -1;
};

}  // namespace vindar::test
