// Where a named pipe lives on this system: the private directory and the files a pipe name maps to.
#pragma once

#include <cstdint>
#include <string>

namespace win32 {

// The files behind one pipe name. The socket carries the connections; the lock file beside it holds
// the lock that marks the name as taken for as long as the owning instance (and its process) lives.
struct pipeLocation {
    std::string socketPath;
    std::string lockPath;
};

// Maps a pipe path (the prefix \\.\pipe\, without regard to case, then a name of 1 to 256 characters
// without a backslash or a slash) to its files. Pipe names are case-insensitive, so the files carry
// the name in lower case. The directory is $XDG_RUNTIME_DIR/vindar-pipes when that runtime directory
// is the user's own, else vindar-pipes-UID under the temporary directory. It must be a real
// directory (not a symbolic link), owned by the effective user and closed to everybody else; a
// server (create true) makes it with mode 0700 when it is missing. Answers 0, or the Windows error:
// ERROR_INVALID_NAME for a path that is no pipe name, ERROR_FILENAME_EXCED_RANGE when the socket path
// would not fit an AF_UNIX address, ERROR_FILE_NOT_FOUND when a client finds no directory,
// ERROR_ACCESS_DENIED when the directory is not safe to use.
std::uint32_t locatePipe(const char* pipePath, bool create, pipeLocation& location);

}  // namespace win32
