// privatePipeDirectoryC: a pipe directory of the test process's own, so parallel tests never share a pipe.
#include "support/pipe_directory.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vindar::test {

privatePipeDirectoryC::privatePipeDirectoryC() {
    char pattern[] = "/tmp/vindar-pipes-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory = pattern;
    setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
}

privatePipeDirectoryC::~privatePipeDirectoryC() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

}  // namespace vindar::test
