// The client's connection over the named pipe of a Vindar server on the same machine.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "client/server_connection.h"

namespace tresso {

// The pipe that a Vindar server started without a Socket option serves.
inline constexpr const char* vindarPipeName = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67";

// Opens the pipe; there is no handshake on a pipe. The server serves one simulator at a time and
// needs a moment between two of them, so a pipe that is busy or not there yet is tried again until
// `wait` has passed (no second try with the default). Throws "Could not open pipe NAME: " and the
// system's text of the last failure.
std::unique_ptr<serverConnectionC> connectPipe(const std::string& pipeName = vindarPipeName,
                                     std::chrono::milliseconds wait = std::chrono::milliseconds(0));

}  // namespace tresso
