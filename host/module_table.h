// module_table.h: the extension modules: lookup on the search path, loading, locking and the
// at-exit functions.
#ifndef ZELMAR_HOST_MODULE_TABLE_H
#define ZELMAR_HOST_MODULE_TABLE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelmar.h"

namespace zelmar {

struct moduleC {
    std::string name;
    std::string path;
    void* handle = nullptr;
    void* base = nullptr;  // load address, to tell which module code calls zexLock or zexAtExit
    zexFunctionType entry = nullptr;
    void (*atExit)() = nullptr;
    bool locked = false;
};

// Host thread only, except addPath, which the embedding program may call from any thread.
class moduleTableC {
public:
    explicit moduleTableC(std::vector<std::string> path);

    void addPath(const std::string& dir);
    // The module NAME, loaded on first use; NULL when no NAME.zex is on the search path. A file that
    // is found but cannot be loaded raises a host error.
    moduleC* find(const std::string& name);
    // The loaded module whose code lives at address, or NULL.
    moduleC* containing(const void* address);

    // The loaded modules, in the order they were loaded.
    std::vector<moduleC*> loadOrder();
    // Unloads every module that is not locked.
    void unloadAll();

private:
    std::vector<std::string> searchPath();
    std::mutex pathLock;  // guards extraPath
    std::vector<std::string> extraPath;
    std::vector<std::unique_ptr<moduleC>> modules;  // in load order
};

// True for a name a module file may have: letters, digits and underscores, not starting with a digit.
bool isIdentifier(const std::string& name);

}  // namespace zelmar

#endif
