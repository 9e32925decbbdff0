// connection_set.h: connectionSetC, the locked, ordered set of a server's live connections.
#ifndef VINDAR_SERVER_CONNECTION_SET_H
#define VINDAR_SERVER_CONNECTION_SET_H

#include <cstddef>
#include <cstdint>
#include <set>

#include "platform/windows.h"

namespace vindar {

// Ids are socket or pipe handle values, kept in ascending order so that a shutdown closes them in a
// fixed order. Every operation holds the set's own lock for its whole duration; the lock is never
// held while a socket is closed or a thread is started, and no other lock is taken under it.
//
// Threads: the listener (add), connection threads (contains, remove), Zelmar's thread (count,
// takeFirst) all at once.
class connectionSetC {
public:
    connectionSetC();
    ~connectionSetC();
    connectionSetC(const connectionSetC&) = delete;
    connectionSetC& operator=(const connectionSetC&) = delete;

    void add(std::uintptr_t id);
    // Answers whether id was present.
    bool remove(std::uintptr_t id);
    bool contains(std::uintptr_t id);
    int count();
    // Erases the smallest id into id; false when the set is empty.
    bool takeFirst(std::uintptr_t& id);

private:
    win32::CRITICAL_SECTION lock;
    std::set<std::uintptr_t> ids;
};

// Module-wide, so a set outlives the server that fills it: connection threads that end after their
// server was destroyed still find and remove their entry.
extern connectionSetC socketConnections;  // sockets of the socket server's live connections
extern connectionSetC pipeConnections;    // the one pipe instance whose client is being served

}  // namespace vindar

#endif
