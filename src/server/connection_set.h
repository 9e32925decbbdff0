// connection_set.h: connectionSetC, the locked, ordered set of a server's live connections.
#ifndef VINDAR_SERVER_CONNECTION_SET_H
#define VINDAR_SERVER_CONNECTION_SET_H

#include <cstddef>
#include <cstdint>
#include <set>

#include "sync/critical_section.h"

namespace vindar {

// Ids are socket or pipe handle values, kept in ascending order so that a shutdown closes them in a
// fixed order. Every operation holds the set's own lock for its whole duration; the lock is never
// held while a socket is closed or a thread is started, and no other lock is taken under it.
//
// Threads: the listener (add), connection threads (contains, remove), Zelmar's thread (count,
// takeFirst) all at once.
class connectionSetC {
public:
    connectionSetC() = default;
    connectionSetC(const connectionSetC&) = delete;
    connectionSetC& operator=(const connectionSetC&) = delete;

    void add(std::uintptr_t id) EXCLUDES(lock);
    // Answers whether id was present.
    bool remove(std::uintptr_t id) EXCLUDES(lock);
    bool contains(std::uintptr_t id) EXCLUDES(lock);
    int count() EXCLUDES(lock);
    // Erases the smallest id into id; false when the set is empty.
    bool takeFirst(std::uintptr_t& id) EXCLUDES(lock);

private:
    criticalSectionC lock;
    std::set<std::uintptr_t> ids GUARDED_BY(lock);
};

}  // namespace vindar

#endif
