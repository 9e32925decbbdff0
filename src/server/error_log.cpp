// error_log.cpp: errorLogC, the one text that ended the last socket connection, kept for "STATUS".
#include "server/error_log.h"

#include <utility>

namespace vindar {

errorLogC serverErrorLog;

namespace {

// Holds a critical section for one scope, so that a throwing string copy cannot leave it entered.
class sectionLock {
public:
    explicit sectionLock(win32::CRITICAL_SECTION& section) : section(section) {
        win32::EnterCriticalSection(&section);
    }
    ~sectionLock() { win32::LeaveCriticalSection(&section); }
    sectionLock(const sectionLock&) = delete;
    sectionLock& operator=(const sectionLock&) = delete;

private:
    win32::CRITICAL_SECTION& section;
};

}  // namespace

errorLogC::errorLogC() { win32::InitializeCriticalSection(&lock); }

errorLogC::~errorLogC() { win32::DeleteCriticalSection(&lock); }

void errorLogC::set(const std::string& newText) {
    sectionLock held(lock);
    text = newText;
}

std::string errorLogC::take() {
    sectionLock held(lock);
    return std::exchange(text, std::string());
}

void errorLogC::clear() {
    sectionLock held(lock);
    text.clear();
}

}  // namespace vindar
