// error_log.cpp: errorLogC, the one text that ended the last socket connection, kept for "STATUS".
#include "server/error_log.h"

#include <utility>

namespace vindar {

void errorLogC::set(const std::string& newText) {
    const lockHoldC held(lock);
    text = newText;
}

std::string errorLogC::take() {
    const lockHoldC held(lock);
    return std::exchange(text, std::string());
}

void errorLogC::clear() {
    const lockHoldC held(lock);
    text.clear();
}

}  // namespace vindar
