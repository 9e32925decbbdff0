// privateRuntimeDirC: a runtime directory of the test process's own, so its named pipes meet no other test's.
#pragma once

#include <string>

namespace vindar::test {

// Named pipes live under $XDG_RUNTIME_DIR, and every test runs as its own process, many at a time:
// with the one fixed pipe name, two tests (or a developer's running server) would take each other's
// pipe. This makes a fresh directory (mode 0700) and points XDG_RUNTIME_DIR at it, for this process
// and the processes it starts; the destructor puts the old value back and removes the directory.
// Construct it before any thread that uses pipes starts (setenv is not safe beside other threads).
class privateRuntimeDirC {
public:
    privateRuntimeDirC();
    ~privateRuntimeDirC();
    privateRuntimeDirC(const privateRuntimeDirC&) = delete;
    privateRuntimeDirC& operator=(const privateRuntimeDirC&) = delete;

    const std::string& path() const { return directory; }
    // Where the sockets of the pipes are made: the layer's own folder inside the directory.
    std::string pipeDirectory() const { return directory + "/vindar-pipes"; }

private:
    std::string directory;
    std::string previous;
    bool hadPrevious = false;
};

}  // namespace vindar::test
