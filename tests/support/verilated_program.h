// A Verilated design's program (bin/NAME, built by tresso_verilate), started with its bindings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/lsan_options.h"
#include "support/process.h"

namespace vindar::test {

inline const std::string verilatedBinDir = VINDAR_BIN_DIR;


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
