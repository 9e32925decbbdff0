// connection_trace.h: connectionTraceC, the record of every connection's start and end, off unless asked for.
#ifndef VINDAR_SERVER_CONNECTION_TRACE_H
#define VINDAR_SERVER_CONNECTION_TRACE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sync/critical_section.h"

namespace vindar {

// "STATUS" shows only the text that ended the last socket connection, once; the trace keeps them all,
// pipe connections too, one timestamped line per event:
//
//   2026-12-21T13:12:01.123456Z vindar: connection 3 from 127.0.0.1:51234 started
//   2026-12-21T13:12:09.004211Z vindar: connection 3 from 127.0.0.1:51234 ended (functions: fir):
//   Socket connection closed by other side
//
// It is off until the environment variable VINDAR_TRACE names where it goes when the first connection
// comes: "stderr" (or "1") for standard error, any other text for a file that is appended to; unset,
// empty or "0" for no trace.
//
// Threads: every connection thread writes to it; each line is written whole under the trace's own
// lock, and no other lock is taken under it.
class connectionTraceC {
public:
    connectionTraceC() = default;
    ~connectionTraceC();
    connectionTraceC(const connectionTraceC&) = delete;
    connectionTraceC& operator=(const connectionTraceC&) = delete;

    // A new number for a connection: 1, 2, ... in the order they come, for the life of the module.
    std::uint64_t nextConnection() EXCLUDES(lock);
    bool on() EXCLUDES(lock);
    void started(std::uint64_t connection, const std::string& peer);
    void ended(std::uint64_t connection, const std::string& peer, const std::vector<std::string>& functions,
               const std::string& reason);
    void refused(const std::string& peer, const std::string& reason);

private:
    void write(const std::string& line) EXCLUDES(lock);

    criticalSectionC lock;
    bool configured GUARDED_BY(lock) = false;
    std::FILE* out GUARDED_BY(lock) = nullptr;
    bool ownsOut GUARDED_BY(lock) = false;
    std::uint64_t connections GUARDED_BY(lock) = 0;
};

}  // namespace vindar

#endif
