// module_test.cpp: modules of the host: lookup order on the search path, loading with dlopen, zexLock,
// and the at-exit functions when the host stops.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/embedding.h"
#include "zelmar.h"

namespace fs = std::filesystem;

namespace {

// Copies hello.zex into chosen directories of a scratch tree and asks dlopen which copy a host has
// mapped, to check the search order and the unloading. The fixture makes the tree and moves the
// process into its cwd directory before a test creates its host. Further tests set defined
// functions and builtins against modules, try a file that cannot be loaded, and follow at-exit
// functions, persistent arrays and a locked module through stop().
const fs::path binDir = VINDAR_BIN_DIR;

// True when the module file at path is mapped into this process now.
bool loaded(const fs::path& path) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing, but the handle it returns still counts as a reference. Without
    // dlclose the module would stay mapped and the unload check after a host stops would fail.
    if (handle) dlclose(handle);
    return handle != nullptr;
}

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() {
        // The process id keeps test processes that run side by side out of each other's tree.
        root = fs::temp_directory_path() / ("zelmar-modules-" + std::to_string(getpid()));
        for (const char* d : {"cwd", "path1", "path2", "env1", "env2"}) fs::create_directories(root / d);
        previousDir = fs::current_path();
        fs::current_path(root / "cwd");
    }
    ~ModuleTest() override {
        // Leaves the tree before deleting it, so that the process is not left in a removed
        // directory.
        fs::current_path(previousDir);
        fs::remove_all(root);
    }
    // copy_file throws if the target exists, so a test that places again must remove the old copy
    // first. Real copies also let the loader tell the files apart, which links to one file would
    // not.
    void place(const char* dir) { fs::copy_file(binDir / "hello.zex", root / dir / "hello.zex"); }

    fs::path root;
    fs::path previousDir;
};

TEST_F(ModuleTest, LookupOrderIsCurrentDirectoryPathZelmarPathThenTheProgramsDirectory) {
    // Several directories are listed against the search order, so that the order of copying cannot
    // decide: path2 and path1 both hold the module, yet path1 must win.
    struct caseC {
        std::vector<const char*> holding;
        const char* expected;  // where hello.zex must come from; null for beside the program
    } cases[] = {
        {{"cwd", "path1", "env1"}, "cwd"},
        {{"path2", "path1", "env1"}, "path1"},
        {{"path2", "env2"}, "path2"},
        {{"env2", "env1"}, "env1"},
        {{"env2"}, "env2"},
        {{}, nullptr},
    };
    // The doubled colon leaves an empty entry in the middle, which must not keep the search from
    // reaching env2.
    std::string env = (root / "env1").string() + "::" + (root / "env2").string();
    ASSERT_EQ(setenv("ZELMAR_PATH", env.c_str(), 1), 0);  // before the host thread exists
    for (auto& c : cases) {
        for (const char* d : {"cwd", "path1", "path2", "env1", "env2"}) fs::remove(root / d / "hello.zex");
        for (const char* d : c.holding) place(d);
        fs::path expected = c.expected ? root / c.expected / "hello.zex" : binDir / "hello.zex";
        {
            zelmar::hostOptionsC options;
            options.path = {(root / "path1").string()};
            zelmar::hostC host(options);
            host.addPath((root / "path2").string());
            auto r = host.run("hello('order')");
            ASSERT_TRUE(r.ok) << r.errorText;
            EXPECT_EQ(r.printed, "Hello, order!\nans = 'Hello, order!'\n");
            EXPECT_TRUE(loaded(expected)) << expected;
            for (const char* d : {"cwd", "path1", "path2", "env1", "env2"}) {
                if (root / d / "hello.zex" != expected) {
                    EXPECT_FALSE(loaded(root / d / "hello.zex")) << d;
                }
            }
        }
        EXPECT_FALSE(loaded(expected)) << "an unlocked module is unloaded when its host stops";
    }
    unsetenv("ZELMAR_PATH");
}

TEST_F(ModuleTest, DefinedFunctionsComeBeforeModulesAndBuiltinsBeforeBoth) {
    zelmar::hostC host;
    host.defineFunction("hello", [](int, zxArray* plhs[], int, const zxArray*[]) {
        plhs[0] = zxCreateString("defined");
    });
    host.defineFunction("disp", [](int, zxArray*[], int, const zxArray*[]) { zexPrintf("shadowed\n"); });
    EXPECT_EQ(host.run("hello").printed, "ans = 'defined'\n");
    // The builtin still answers, so the function defined as disp is not reached.
    EXPECT_EQ(host.run("disp(1)").printed, "1\n");
}

TEST_F(ModuleTest, ModuleThatCannotBeLoadedFailsClearly) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // host looks for it.
    std::ofstream(root / "cwd" / "broken.zex") << "not a shared library";
    zelmar::hostC host;
    auto r = host.run("broken(1)");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, "zelmar:moduleLoad");
    // Only the start of the text is compared; the rest is left open.
    EXPECT_EQ(r.errorText.rfind("Cannot load module './broken.zex': ", 0), 0u) << r.errorText;
    EXPECT_TRUE(host.run("hello;").ok);
}

TEST_F(ModuleTest, StopRunsEachAtExitOnceAndKeepsLockedModulesLoaded) {
    std::size_t persistentBefore;
    int embeddingExits = 0;
    {
        zelmar::hostC host;
        persistentBefore = host.persistentArrays();
        // tally keeps a persistent total, locks itself and releases the total at exit.
        auto r = host.run("tally(2); t = tally(3, 4)");
        ASSERT_TRUE(r.ok) << r.errorText;
        // The total carries over between calls: 2, then 2 + 3 + 4 = 9. The first call ends in a
        // semicolon and prints nothing.
        EXPECT_EQ(r.printed, "t = 9\n");
        EXPECT_EQ(host.persistentArrays(), persistentBefore + 1);
        EXPECT_EQ(host.run("tally('x')").errorText, "Argument 1 is not a number");
        // Code that is no module may register an at-exit function too; a later one replaces it.
        static int* counter = nullptr;
        counter = &embeddingExits;
        host.runOnHost([] {
            // Were this one not replaced, the counter would end at 100 or 101 instead of 1.
            zexAtExit([] { ++*counter += 100; });
            zexAtExit([] { ++*counter; });
        });
        host.stop();
        EXPECT_EQ(embeddingExits, 1);
        EXPECT_EQ(host.persistentArrays(), persistentBefore);
        host.stop();  // a second stop does nothing
        EXPECT_FALSE(host.running());
        auto late = host.run("tally(1)");
        EXPECT_FALSE(late.ok);
        EXPECT_EQ(late.errorText, "The host is not running.");
    }
    // Checked again after the host's destructor, which must not run the at-exit function a second
    // time.
    EXPECT_EQ(embeddingExits, 1);
    EXPECT_TRUE(loaded(binDir / "tally.zex"));
}

}  // namespace
