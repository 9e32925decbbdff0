// server.cpp: serverC, the base of the socket and shared-memory servers that the gateway holds.
#include "server/server.h"

namespace vindar {

serverC::serverC(bool timeAsInt64, int kind) : timeAsInt64(timeAsInt64), kind(kind) {}

serverC::~serverC() = default;

void serverC::shutdownAtExit() { shutdown(); }

int serverC::listeningPort() { return 0; }

std::string serverC::pipePath() { return std::string(); }

}  // namespace vindar
