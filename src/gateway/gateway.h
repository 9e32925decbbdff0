// gateway.h: the vindar command: its commands and the one-server rule.
#ifndef VINDAR_GATEWAY_GATEWAY_H
#define VINDAR_GATEWAY_GATEWAY_H

#include <cstdint>
#include <memory>

#include "gateway/start_options.h"
#include "zelmar.h"

namespace vindar {

class serverC;

// The identifier of the shared-memory server's pipe; simulators open \\.\pipe\ followed by it.
extern const char* const pipeIdentifier;

// Runs one vindar command on Zelmar's thread. Failures of the module become Zelmar errors with the
// identifier "DuvUzarad"; no exception of the module's leaves it.
void runVindarCommand(int outputCount, zxArray* outputs[], int inputCount, const zxArray* inputs[]);

// Makes (but does not start) the server that the checked options ask for: a socket server when a
// Socket option was given, the shared-memory server otherwise. Starts WinSock and warns about ports
// outside the registered range on the way. Fails with a text message; nothing is kept then.
std::unique_ptr<serverC> createServer(const startOptionsC& options);

// Shuts the current server down and destroys it, then stops WinSock. Fails with a text message when
// the server refuses (it then stays current and WinSock stays up). Host thread only.
void stopServer();

// The at-exit function: stopServer under a guard, so that nothing escapes into Zelmar.
void stopServerAtExit();

}  // namespace vindar

#endif
