// zelmarProgramC: the zelmar program as users run it, serving Vindar while it sits in pause(Inf).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vindar::bench {

// Starts binDir/zelmar with the module directory on its path, has it start a socket server on a port
// the system picks and then wait in pause(Inf), which serves thread callbacks until a signal ends
// it. The port is read from the status line that the start prints. The destructor ends the program
// with SIGTERM (its orderly way out) and waits for it.
class zelmarProgramC {
public:
    // Throws a text when the program does not start or prints no port within ten seconds.
    explicit zelmarProgramC(const std::string& binDir);
    ~zelmarProgramC();
    zelmarProgramC(const zelmarProgramC&) = delete;
    zelmarProgramC& operator=(const zelmarProgramC&) = delete;

    std::uint16_t port() const { return tcpPort; }

private:
    pid_t pid = -1;
    int output = -1;
    std::uint16_t tcpPort = 0;
};

}  // namespace vindar::bench
