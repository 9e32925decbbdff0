// error_log.h: errorLogC, the one text that ended the last socket connection, kept for "STATUS".
#ifndef VINDAR_SERVER_ERROR_LOG_H
#define VINDAR_SERVER_ERROR_LOG_H

#include <string>

#include "sync/critical_section.h"

namespace vindar {

// Connection threads write it, Zelmar's thread takes it; every operation holds the log's own lock
// for its whole duration and no other lock is taken under it.
class errorLogC {
public:
    errorLogC() = default;
    errorLogC(const errorLogC&) = delete;
    errorLogC& operator=(const errorLogC&) = delete;

    // Replaces the text; a later text wins over one that nobody took.
    void set(const std::string& text) EXCLUDES(lock);
    // Answers the text and empties the log.
    std::string take() EXCLUDES(lock);
    void clear() EXCLUDES(lock);

private:
    criticalSectionC lock;
    std::string text GUARDED_BY(lock);
};

}  // namespace vindar

#endif
