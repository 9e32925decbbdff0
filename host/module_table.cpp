// module_table.cpp: the extension modules: lookup, loading, locking and the at-exit functions.
#include "host/module_table.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host/host_error.h"

namespace zelmar {

namespace {

bool isFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The directory of the running program, then that of libzelmar.so itself: inside a test program the
// modules lie beside the library, not beside the test. An installed tree keeps its modules in a
// folder of their own beside the library (PREFIX/lib/zelmar), out of the way of other libraries.
std::vector<std::string> homeDirectories() {
    std::vector<std::string> dirs;
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) dirs.push_back(directoryOf(std::string(buffer, static_cast<std::size_t>(n))));
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&homeDirectories), &info) && info.dli_fname) {
        char resolved[4096];
        if (::realpath(info.dli_fname, resolved)) {
            std::string dir = directoryOf(resolved);
            if (dirs.empty() || dirs[0] != dir) dirs.push_back(dir);
            dirs.push_back(dir + "/zelmar");
        }
    }
    return dirs;
}

}  // namespace

bool isIdentifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

moduleTableC::moduleTableC(std::vector<std::string> path) : extraPath(std::move(path)) {}

void moduleTableC::addPath(const std::string& dir) {
    std::lock_guard<std::mutex> guard(pathLock);
    extraPath.push_back(dir);
}

std::vector<std::string> moduleTableC::searchPath() {
    std::vector<std::string> dirs{"."};
    {
        std::lock_guard<std::mutex> guard(pathLock);
        dirs.insert(dirs.end(), extraPath.begin(), extraPath.end());
    }
    if (const char* env = std::getenv("ZELMAR_PATH")) {
        std::string all = env;
        std::size_t start = 0;
        while (start <= all.size()) {
            std::size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) dirs.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    for (auto& dir : homeDirectories()) dirs.push_back(dir);
    return dirs;
}

moduleC* moduleTableC::find(const std::string& name) {
    for (auto& m : modules) {
        if (m->name == name) return m.get();
    }
    // Only plain names reach the file system: a name with a slash or dots must not pick a file
    // outside the search path.
    if (!isIdentifier(name)) return nullptr;
    std::string path;
    for (auto& dir : searchPath()) {
        std::string candidate = dir + "/" + name + ".zex";
        if (isFile(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) return nullptr;

    // A path without a slash would make dlopen search the system's library path instead.
    if (path.find('/') == std::string::npos) path = "./" + path;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw hostErrorC("zelmar:moduleLoad",
                         "Cannot load module '" + path + "': " + (why ? why : "unknown reason"));
    }
    auto entry = reinterpret_cast<zexFunctionType>(::dlsym(handle, "zexFunction"));
    if (!entry) {
        ::dlclose(handle);
        throw hostErrorC("zelmar:moduleLoad", "Module '" + path + "' does not export zexFunction.");
    }
    auto m = std::make_unique<moduleC>();
    m->name = name;
    m->path = path;
    m->handle = handle;
    m->entry = entry;
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(entry), &info)) m->base = info.dli_fbase;
    modules.push_back(std::move(m));
    return modules.back().get();
}

moduleC* moduleTableC::containing(const void* address) {
    Dl_info info;
    if (!address || !::dladdr(address, &info)) return nullptr;
    for (auto& m : modules) {
        if (m->base && m->base == info.dli_fbase) return m.get();
    }
    return nullptr;
}

std::vector<moduleC*> moduleTableC::loadOrder() {
    std::vector<moduleC*> order;
    for (auto& m : modules) order.push_back(m.get());
    return order;
}

void moduleTableC::unloadAll() {
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        // A locked module stays mapped for the life of the process: threads it started may still run
        // its code.
        if (!(*it)->locked) ::dlclose((*it)->handle);
    }
    modules.clear();
}

}  // namespace zelmar
