// arrayDisposalListC: the module's list of kept Zelmar arrays waiting to be destroyed in Zelmar's thread.
#include "porttypes/array_disposal_list.h"

namespace vindar {

namespace {

// Set once by the module state's constructor, before any thread of the module starts, and read
// afterwards only: no lock needed.
arrayDisposalListC* installedList = nullptr;

}  // namespace

void installArrayDisposalList(arrayDisposalListC* list) { installedList = list; }

arrayDisposalListC& arrayDisposalList() { return *installedList; }

void arrayDisposalListC::add(zxArray* array) {
    if (array == nullptr) return;
    const lockHoldC held(lock);
    try {
        arrays.push_back(array);
        pending.store(true, std::memory_order_release);
    } catch (...) {
        // Out of memory: the array is lost to Zelmar's end-of-process cleanup rather than destroyed in
        // the wrong thread, and the destructor that called us must not throw.
    }
}

void arrayDisposalListC::drain() {
    // Take the list out under the lock and destroy outside it, so that a connection thread adding to
    // the list never waits for zx operations.
    if (!pending.load(std::memory_order_acquire)) return;
    std::vector<zxArray*> taken;
    {
        const lockHoldC held(lock);
        taken.swap(arrays);
        pending.store(false, std::memory_order_relaxed);
    }
    for (zxArray* array : taken) zxDestroyArray(array);
}

std::size_t arrayDisposalListC::size() {
    const lockHoldC held(lock);
    return arrays.size();
}

void drainArrayDisposalList() { installedList->drain(); }

void addToArrayDisposalList(zxArray* array) { installedList->add(array); }

}  // namespace vindar
