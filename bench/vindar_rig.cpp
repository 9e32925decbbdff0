// vindarRigC: starting and stopping the module's servers through the vindar command.
#include "bench/vindar_rig.h"

#include <time.h>

#include "bench/copying_function.h"
#include "bench/inverting_function.h"
#include "client/pipe_connect.h"

namespace vindar::bench {

namespace {

// The port that a socket server's status line names ("... running on port N with ..."), or 0.
std::uint16_t portOfStatusLine(const std::string& line) {
    const std::string marker = "running on port ";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::stoul(line.substr(at + marker.size())));
}

}  // namespace

vindarRigC::vindarRigC(const std::string& moduleDir, const std::string& functionName)
    : zhost(zelmar::hostOptionsC{false, {moduleDir}}) {
    defineInvertingFunction(zhost, functionName);
    zhost.defineFunction("bench_copy", copyPorts);
}

double vindarRigC::hostThreadSeconds() {
    double seconds = 0;
    zhost.runOnHost([&seconds] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        seconds = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    });
    return seconds;
}

vindarRigC::~vindarRigC() {
    zhost.run("vindar('stop')");
    zhost.stop();
}

void vindarRigC::startSocketServer() {
    const zelmar::resultC started = zhost.run("vindar('socket', 0)");
    if (!started.ok) throw "vindar('socket', 0) failed: " + started.errorText;
    port = portOfStatusLine(started.printed);
    if (port == 0) throw "vindar('socket', 0) printed no port: " + started.printed;
}

bool vindarRigC::startPipeServer(std::string& why) {
    const zelmar::resultC started = zhost.run("vindar()");
    if (!started.ok) why = started.errorText;
    return started.ok;
}

void vindarRigC::stopServer() {
    zhost.run("vindar('stop')");
    port = 0;
}

std::unique_ptr<tresso::serverConnectionC> vindarRigC::connectTcp() const { return tresso::serverConnectionC::connect("127.0.0.1", port); }

// The pipe server takes its next client a moment after the last one left; a second is plenty.
std::unique_ptr<tresso::serverConnectionC> vindarRigC::connectPipe() const {
    return tresso::connectPipe(tresso::vindarPipeName, std::chrono::seconds(1));
}

}  // namespace vindar::bench
