// The client's connection over the named pipe of a Vindar server on the same machine.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "client/server_connection.h"

namespace tresso {

// The pipe that a Vindar server started without a Socket option serves.
inline constexpr const char* vindarPipeName = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67";

// How long connectPipe tries by default: far beyond the moment the server needs between two
// simulators (it answers busy meanwhile), so that a simulator that follows another at once gets in.
inline constexpr std::chrono::milliseconds defaultPipeWait{1000};

// Opens the pipe; there is no handshake on a pipe. The server serves one simulator at a time and
// needs a moment between two of them, so a pipe that is busy or not there yet is tried again until
// `wait` has passed (0: one try). Throws "Could not open pipe NAME: " and the system's text of the
// last failure, which names the socket that stands for the pipe here.
std::unique_ptr<serverConnectionC> connectPipe(const std::string& pipeName = vindarPipeName,
                                     std::chrono::milliseconds wait = defaultPipeWait);

}  // namespace tresso
