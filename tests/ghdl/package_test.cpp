// How the VHDL package tresso.zelmar finds libtresso-ghdl.so: analysed where it is installed, it names
// the library by its path when GHDL can take that (32 characters), and a run needs no library path;
// a longer path leaves the bare name, which only the library path finds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "support/process.h"
#include "support/vhdl_design.h"

namespace vindar::test {
namespace {

// A binding whose server is not there: the tresso line shows that the library was loaded.
const char* design = R"(
library tresso; use tresso.zelmar.all;
entity tb is end entity;
architecture a of tb is
  signal b : boolean;
  signal z : zelmar_link := zelmartb(tb'path_name & "d", "f", "-socket 127.0.0.1:1 -start 0");
begin
  zelmar_reads(z, "b", b);
end architecture;
)";

// A new folder with a name short enough for the whole path of the library in it to fit.
std::string shortFolder() {
    std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "/tmp/";
        for (int i = 0; i < 5; ++i)
            name += char('a' + random() % 26);
        if (mkdir(name.c_str(), 0700) == 0)
            return name;
    }
    return "";
}

TEST(Package, InstalledWhereItsPathFitsItNeedsNoLibraryPath) {
    if (!haveGhdl())
        GTEST_SKIP() << "GHDL or libtresso-ghdl.so is not there";
    const std::string folder = shortFolder();
    ASSERT_FALSE(folder.empty());
    struct caseC {
        std::string library;  // where the package is told the library is
        int exitCode;
        std::string message;
    };
    // 28 characters, then 41.
    const std::string fits = folder + "/libtresso-ghdl.so";
    const std::string tooLong = folder + "/a/rather/long/libtresso-ghdl.so";
    const caseC cases[] = {
        {fits, 2, "tresso: could not connect to Vindar over 127.0.0.1:1"},
        {tooLong, 1, "cannot load VHPIDIRECT shared library 'libtresso-ghdl.so'"},
    };
    for (const std::string& library : {fits, tooLong}) {
        std::filesystem::create_directories(std::filesystem::path(library).parent_path());
        std::filesystem::copy_file(binDir + "/libtresso-ghdl.so", library);
    }
    for (const caseC& c : cases) {
        const std::string package = folder + "/vhdl";
        processC analyse({"cmake", "-DGHDL=ghdl", "-DSOURCE=" + sourceDir + "/ghdl/zelmar.vhd", "-DDIR=" + package,
                          "-DLIBRARY=" + c.library, "-P", sourceDir + "/ghdl/analyse_package.cmake"},
                         folder);
        ASSERT_EQ(analyse.finish(std::chrono::seconds(60)), 0) << analyse.out();
        vhdlDesignC sim(design, {}, package);
        ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
        auto run = sim.start("tb", {}, false);
        EXPECT_EQ(run->finish(), c.exitCode) << c.library << "\n" << run->out();
        EXPECT_NE(run->out().find(c.message), std::string::npos) << c.library << "\n" << run->out();
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vindar::test
