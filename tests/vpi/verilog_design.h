// verilogDesignC: Verilog sources compiled with iverilog, run by vvp with the tresso.vpi binding.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vpi/child_process.h"

namespace vindar::test {

inline const std::string binDir = VINDAR_BIN_DIR;
inline const std::string sourceDir = VINDAR_SOURCE_DIR;

// Icarus and the binding are both there; the build leaves tresso.vpi out without Icarus, and in the
// sanitizer builds, whose module could not load into the simulator.
inline bool haveIcarus() {
    return std::filesystem::exists(binDir + "/tresso.vpi") && system("iverilog -V >/dev/null 2>&1") == 0;
}

class verilogDesignC {
public:
    // text: one more source, written to a file of its own; files: sources already on disk. The
    // design is compiled at once; compileOutput() says why when compiled() is false.
    verilogDesignC(const std::string& text, const std::vector<std::string>& files = {},
                   const std::vector<std::string>& flags = {}) {
        char pattern[] = "/tmp/vindar-vpi-XXXXXX";
        directory = mkdtemp(pattern);
        std::vector<std::string> args{"iverilog", "-o", directory + "/sim.vvp"};
        args.insert(args.end(), flags.begin(), flags.end());
        if (!text.empty()) {
            std::ofstream(directory + "/design.v") << text;
            args.push_back(directory + "/design.v");
        }
        args.insert(args.end(), files.begin(), files.end());
        childProcessC compiler(args);
        ok = compiler.finish(std::chrono::seconds(60)) == 0;
        compilerOutput = compiler.out();
    }
    ~verilogDesignC() { std::filesystem::remove_all(directory); }
    verilogDesignC(const verilogDesignC&) = delete;
    verilogDesignC& operator=(const verilogDesignC&) = delete;

    bool compiled() const { return ok; }
    const std::string& compileOutput() const { return compilerOutput; }
    const std::string& path() const { return directory; }

    // Starts vvp on the design with the binding loaded and these plusargs.
    std::unique_ptr<childProcessC> start(const std::vector<std::string>& plusargs = {}) const {
        std::vector<std::string> args{"vvp", "-n", "-M", binDir, "-m", "tresso", directory + "/sim.vvp"};
        args.insert(args.end(), plusargs.begin(), plusargs.end());
        return std::make_unique<childProcessC>(args, directory);
    }

private:
    std::string directory;
    bool ok = false;
    std::string compilerOutput;
};

}  // namespace vindar::test
