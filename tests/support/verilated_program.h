// A Verilated design's program (bin/NAME, built by tresso_verilate), started with its bindings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace vindar::test {

inline const std::string verilatedBinDir = VINDAR_BIN_DIR;

#ifdef __SANITIZE_ADDRESS__
// Under a loaded machine the leak checker's own tracer dies (signal 11) while it scans the thread-local
// storage of these test programs at exit, which hold the module and host a simulator's connection.
// Leaks are still checked, from every other root.
extern "C" __attribute__((used)) inline const char* __lsan_default_options() { return "use_tls=0"; }
#endif

// The build leaves the programs out without Verilator, and in the thread-sanitizer build.
inline bool haveVerilated(const std::string& program) {
    return std::filesystem::exists(verilatedBinDir + "/" + program);
}

// Starts bin/program with these arguments, in a fresh directory of its own (where a waveform goes).
inline std::unique_ptr<processC> startVerilated(const std::string& program, const std::vector<std::string>& args,
                                                     const std::string& directory = "/tmp") {
    std::vector<std::string> argv{verilatedBinDir + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<processC>(argv, directory);
}

}  // namespace vindar::test
