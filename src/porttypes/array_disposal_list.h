// arrayDisposalListC: the module's list of kept Zelmar arrays waiting to be destroyed in Zelmar's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "sync/critical_section.h"
#include "zelmar.h"

namespace vindar {

// Function records and ports keep persistent Zelmar arrays, but are destroyed in whatever thread ends
// their connection, where no zx operation may run. They hand their arrays to this list instead, and the
// next call job of any connection destroys them in Zelmar's thread.
//
// Threads: add runs in connection threads, drain in Zelmar's thread; both take the list's lock, and
// nothing else is done while it is held. Drain runs before every call and the list is nearly always
// empty, so it looks at a flag first and takes the lock only when something was added: an array
// added while it looks is destroyed by the next drain, as one added just after the lock was left.
class arrayDisposalListC {
public:
    arrayDisposalListC() = default;
    // At unload only the storage and the lock go: arrays still listed are not destroyed, because
    // unloading need not happen in Zelmar's thread.
    ~arrayDisposalListC() = default;
    arrayDisposalListC(const arrayDisposalListC&) = delete;
    arrayDisposalListC& operator=(const arrayDisposalListC&) = delete;

    // Any thread. Never destroys the array. A null array is ignored.
    void add(zxArray* array) EXCLUDES(lock);
    // Zelmar's thread only. Destroys every listed array and frees the list's storage.
    void drain() EXCLUDES(lock);
    // Any thread; for tests.
    std::size_t size() EXCLUDES(lock);

private:
    criticalSectionC lock;
    std::vector<zxArray*> arrays GUARDED_BY(lock);
    // Set under the lock by add, cleared under it by drain when it takes the list.
    std::atomic<bool> pending{false};
};

// The module's one list. The module state (gateway/module_state.h) owns it and installs it when it
// is made, before any thread of the module runs; this layer only reaches it. Its lifetime is the module state's, not the order of static objects.
void installArrayDisposalList(arrayDisposalListC* list);
// The installed list; any thread, once installed.
arrayDisposalListC& arrayDisposalList();

// Hands a kept Zelmar array to the module's list, which the call job drains in Zelmar's thread. Any
// thread may call it; it never destroys the array itself.
void addToArrayDisposalList(zxArray* array);

// The call job's first step: drain the module's list (Zelmar's thread only).
void drainArrayDisposalList();

}  // namespace vindar
