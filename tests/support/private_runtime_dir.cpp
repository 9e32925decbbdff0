// privateRuntimeDirC: a runtime directory of the test process's own, so its named pipes meet no other test's.
#include "support/private_runtime_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vindar::test {

privateRuntimeDirC::privateRuntimeDirC() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vindar-runtime-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a private runtime directory");
    directory = pattern;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        previous = old;
        hadPrevious = true;
    }
    setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
}

privateRuntimeDirC::~privateRuntimeDirC() {
    if (hadPrevious)
        setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

}  // namespace vindar::test
