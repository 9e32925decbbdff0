// Critical sections: recursive mutexes kept in the caller's own storage, as on Windows.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "platform/windows.h"

namespace win32 {

namespace {

// The mutex comes first in the opaque storage, the spin count after it.
struct sectionC {
    pthread_mutex_t mutex;
    std::atomic<DWORD> spinCount;
};

static_assert(sizeof(sectionC) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(sectionC) <= alignof(CRITICAL_SECTION));

sectionC* sectionOf(LPCRITICAL_SECTION section) { return std::launder(reinterpret_cast<sectionC*>(section->opaque)); }

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) { InitializeCriticalSectionAndSpinCount(section, 0); }

// As on a Windows machine with more than one processor: a thread that finds the section owned tries
// again spinCount times before it sleeps. A section that is held only for a few instructions at a
// time is then passed on without the owner having to wake a sleeper, which costs two context
// switches. With one processor spinning could only delay the owner, so Windows ignores the count
// there, and so do we.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    static const bool manyProcessors = ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
    sectionC* s = new (section->opaque) sectionC;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&s->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    s->spinCount.store(manyProcessors ? spinCount : 0, std::memory_order_relaxed);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    sectionC* s = sectionOf(section);
    for (DWORD spins = s->spinCount.load(std::memory_order_relaxed); spins > 0; --spins) {
        if (pthread_mutex_trylock(&s->mutex) == 0) return;
        relax();
    }
    pthread_mutex_lock(&s->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return pthread_mutex_trylock(&sectionOf(section)->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&sectionOf(section)->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    sectionC* s = sectionOf(section);
    pthread_mutex_destroy(&s->mutex);
    s->~sectionC();
}

}  // namespace win32
