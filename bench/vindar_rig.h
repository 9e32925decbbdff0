// vindarRigC: the real host stand-in with vindar.zex loaded, serving simulators over TCP or the pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/server_connection.h"
#include "host/embedding.h"

namespace vindar::bench {

// The module runs as a user's Zelmar runs it: loaded by name through the vindar command, with the
// benchmark's functions defined in the host (the inverting one under the given name, the copying
// one as "bench_copy", the name of its module, which the defined function hides). One rig per
// process (the host API is global); a server of one kind at a time, as the module allows.
class vindarRigC {
public:
    // moduleDir: where vindar.zex lives. The function is defined under functionName.
    vindarRigC(const std::string& moduleDir, const std::string& functionName);
    ~vindarRigC();
    vindarRigC(const vindarRigC&) = delete;
    vindarRigC& operator=(const vindarRigC&) = delete;

    // Starts a socket server on a port the system picks; throws the host's error text on failure.
    void startSocketServer();
    // Starts the shared-memory server; answers false, with the host's text in why, when the module
    // cannot serve the pipe.
    bool startPipeServer(std::string& why);
    void stopServer();

    std::unique_ptr<tresso::serverConnectionC> connectTcp() const;
    std::unique_ptr<tresso::serverConnectionC> connectPipe() const;

    // Processor time that Zelmar's thread has used so far, in seconds (asked on that thread).
    double hostThreadSeconds();

    zelmar::hostC& host() { return zhost; }
    std::uint16_t tcpPort() const { return port; }

private:
    zelmar::hostC zhost;
    std::uint16_t port = 0;
};

}  // namespace vindar::bench
