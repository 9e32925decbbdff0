// connection_set.cpp: connectionSetC, the locked, ordered set of a server's live connections.
#include "server/connection_set.h"

namespace vindar {

connectionSetC socketConnections;
connectionSetC pipeConnections;

namespace {

// Holds a critical section for one scope, so that a throwing insert cannot leave it entered.
class setLock {
public:
    explicit setLock(win32::CRITICAL_SECTION& section) : section(section) { win32::EnterCriticalSection(&section); }
    ~setLock() { win32::LeaveCriticalSection(&section); }
    setLock(const setLock&) = delete;
    setLock& operator=(const setLock&) = delete;

private:
    win32::CRITICAL_SECTION& section;
};

}  // namespace

connectionSetC::connectionSetC() { win32::InitializeCriticalSection(&lock); }

connectionSetC::~connectionSetC() { win32::DeleteCriticalSection(&lock); }

void connectionSetC::add(std::uintptr_t id) {
    setLock held(lock);
    ids.insert(id);
}

bool connectionSetC::remove(std::uintptr_t id) {
    setLock held(lock);
    return ids.erase(id) > 0;
}

bool connectionSetC::contains(std::uintptr_t id) {
    setLock held(lock);
    return ids.count(id) > 0;
}

int connectionSetC::count() {
    setLock held(lock);
    return static_cast<int>(ids.size());
}

bool connectionSetC::takeFirst(std::uintptr_t& id) {
    setLock held(lock);
    if (ids.empty()) return false;
    id = *ids.begin();
    ids.erase(ids.begin());
    return true;
}

}  // namespace vindar
