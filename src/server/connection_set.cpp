// connection_set.cpp: connectionSetC, the locked, ordered set of a server's live connections.
#include "server/connection_set.h"

namespace vindar {

// Each operation is one std::set call under a lockHoldC, so an answer from contains or count may
// be stale once it returns.
void connectionSetC::add(std::uintptr_t id) {
    const lockHoldC held(lock);
    ids.insert(id);
}

bool connectionSetC::remove(std::uintptr_t id) {
    const lockHoldC held(lock);
    return ids.erase(id) > 0;
}

bool connectionSetC::contains(std::uintptr_t id) {
    const lockHoldC held(lock);
    return ids.count(id) > 0;
}

int connectionSetC::count() {
    const lockHoldC held(lock);
    return static_cast<int>(ids.size());
}

bool connectionSetC::takeFirst(std::uintptr_t& id) {
    const lockHoldC held(lock);
    if (ids.empty()) return false;
    // Copied before the erase, which invalidates begin(); one lock hold spans both, so no other
    // thread can take this entry too.
    id = *ids.begin();
    ids.erase(ids.begin());
    return true;
}

}  // namespace vindar
