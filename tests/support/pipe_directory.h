// privatePipeDirectoryC: a pipe directory of the test process's own, so parallel tests never share a pipe.
#pragma once

#include <string>

namespace vindar::test {

// Points XDG_RUNTIME_DIR at a fresh directory for as long as the object lives; child processes
// started meanwhile inherit it and so find the same pipes. Removed with what it holds at the end.
class privatePipeDirectoryC {
public:
    privatePipeDirectoryC();
    ~privatePipeDirectoryC();
    privatePipeDirectoryC(const privatePipeDirectoryC&) = delete;
    privatePipeDirectoryC& operator=(const privatePipeDirectoryC&) = delete;

    const std::string& path() const { return directory; }

private:
    std::string directory;
};

}  // namespace vindar::test
