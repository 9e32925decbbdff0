// vhdlDesignC: VHDL sources analysed by GHDL against the library tresso, run with libtresso-ghdl.so.
#pragma once

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/verilog_design.h"

namespace vindar::test {

// GHDL and the layer are both there; the build leaves libtresso-ghdl.so out without GHDL, and in the
// thread-sanitizer build, whose library could not load into the simulator.
inline bool haveGhdl() {
    return std::filesystem::exists(binDir + "/libtresso-ghdl.so") && std::filesystem::exists(binDir + "/vhdl") &&
           programRuns({"ghdl", "--version"});
}

class vhdlDesignC {
public:
    // text: one more source, written to a file of its own; files: sources already on disk, analysed
    // first; packageDir: where the library tresso is, the build's by default. Analysed at once, for
    // VHDL-2008 as the package is; analyseOutput() says why when analysed() is false.
    explicit vhdlDesignC(const std::string& text, const std::vector<std::string>& files = {},
                         std::string packageDir = binDir + "/vhdl")
        : package(std::move(packageDir)) {
        char pattern[] = "/tmp/vindar-ghdl-XXXXXX";
        directory = mkdtemp(pattern);
        std::vector<std::string> args{"ghdl", "-a", "--std=08", "-P" + package, "--workdir=" + directory};
        args.insert(args.end(), files.begin(), files.end());
        if (!text.empty()) {
            std::ofstream(directory + "/design.vhd") << text;
            args.push_back(directory + "/design.vhd");
        }
        processC analyser(args, directory);
        ok = analyser.finish(std::chrono::seconds(60)) == 0;
        analyserOutput = analyser.out();
    }
    ~vhdlDesignC() { std::filesystem::remove_all(directory); }
    vhdlDesignC(const vhdlDesignC&) = delete;
    vhdlDesignC& operator=(const vhdlDesignC&) = delete;

    bool analysed() const { return ok; }
    const std::string& analyseOutput() const { return analyserOutput; }
    const std::string& path() const { return directory; }

    // Runs the top unit with these run options (-gNAME=VALUE generics, --wave=FILE). GHDL finds the
    // package's foreign library on the library path, as a user's run does, unless libraryPath is
    // false.
    std::unique_ptr<processC> start(const std::string& top, const std::vector<std::string>& options = {},
                                    bool libraryPath = true) const {
        std::vector<std::string> args = sanitizerPrefix(directory);
        if (args.empty())
            args.push_back("env");
        else
            preloadTheCxxRuntime(args);
        if (libraryPath)
            args.push_back("LD_LIBRARY_PATH=" + binDir);
        else
            args.insert(args.begin() + 1, "--unset=LD_LIBRARY_PATH");  // an option of env, before its settings
        for (const std::string& word : {std::string("ghdl"), std::string("-r"), std::string("--std=08"),
                                        "-P" + package, "--workdir=" + directory, top})
            args.push_back(word);
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<processC>(args, directory);
    }

private:
    // GHDL is no C++ program: the sanitizer, preloaded before it, would find no C++ run time to pass
    // exceptions on to when the library throws one, so that comes first too. And GHDL's own run time
    // (GNAT's heap, the code generator) never frees what it keeps to the end.
    void preloadTheCxxRuntime(std::vector<std::string>& args) const {
        Dl_info cxx{};
        if (dladdr(reinterpret_cast<void*>(&std::terminate), &cxx) != 0 && cxx.dli_fname != nullptr)
            for (std::string& word : args)
                if (word.rfind("LD_PRELOAD=", 0) == 0)
                    word += std::string(":") + cxx.dli_fname;
        std::ofstream(directory + "/lsan.supp", std::ios::app) << "leak:__gnat_malloc\nleak:ghdl-mcode\n";
    }

    std::string package;
    std::string directory;
    bool ok = false;
    std::string analyserOutput;
};

}  // namespace vindar::test
