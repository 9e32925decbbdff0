// verilogDesignC: Verilog sources compiled with iverilog, run by vvp with the tresso.vpi binding.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/lsan_options.h"
#include "support/process.h"

namespace vindar::test {

inline const std::string binDir = VINDAR_BIN_DIR;
inline const std::string sourceDir = VINDAR_SOURCE_DIR;

// Icarus and the binding are both there; the build leaves tresso.vpi out without Icarus, and in the
// thread-sanitizer build, whose module could not load into the simulator.
#ifdef __SANITIZE_ADDRESS__
extern "C" void __asan_init();
#endif

// In the address-sanitizer build tresso.vpi is sanitized too, and loads into the plain simulator only
// with the sanitizer's runtime preloaded: the one this test program runs with. Leaks are checked,
// except those of the simulator's own loader (its parser and the compile steps), which never frees.
inline std::vector<std::string> sanitizerPrefix(const std::string& directory) {
#ifdef __SANITIZE_ADDRESS__
    Dl_info runtime{};
    if (dladdr(reinterpret_cast<void*>(&__asan_init), &runtime) != 0 && runtime.dli_fname != nullptr) {
        std::ofstream(directory + "/lsan.supp") << "leak:yylex\nleak:compile_*\n";
        return {"env", std::string("LD_PRELOAD=") + runtime.dli_fname,
                "LSAN_OPTIONS=suppressions=" + directory + "/lsan.supp"};
    }
#endif
    (void)directory;
    return {};
}

inline bool haveIcarus() {
    return std::filesystem::exists(binDir + "/tresso.vpi") && programRuns({"iverilog", "-V"});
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
        processC compiler(args);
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
    std::unique_ptr<processC> start(const std::vector<std::string>& plusargs = {}) const {
        std::vector<std::string> args = sanitizerPrefix(directory);
        for (const char* word : {"vvp", "-n", "-M"})
            args.push_back(word);
        args.insert(args.end(), {binDir, "-m", "tresso", directory + "/sim.vvp"});
        args.insert(args.end(), plusargs.begin(), plusargs.end());
        return std::make_unique<processC>(args, directory);
    }

private:
    std::string directory;
    bool ok = false;
    std::string compilerOutput;
};

}  // namespace vindar::test
