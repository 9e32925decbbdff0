// arrayDisposalList: the process-wide list of kept Zelmar arrays waiting to be destroyed in Zelmar's thread.
#include "porttypes/array_disposal_list.h"

namespace vindar {

arrayDisposalListC arrayDisposalList;

arrayDisposalListC::arrayDisposalListC() { win32::InitializeCriticalSection(&lock); }

arrayDisposalListC::~arrayDisposalListC() { win32::DeleteCriticalSection(&lock); }

void arrayDisposalListC::add(zxArray* array) {
    if (array == nullptr) return;
    win32::EnterCriticalSection(&lock);
    try {
        arrays.push_back(array);
    } catch (...) {
        // Out of memory: the array is lost to Zelmar's end-of-process cleanup rather than destroyed in
        // the wrong thread, and the destructor that called us must not throw.
        win32::LeaveCriticalSection(&lock);
        return;
    }
    win32::LeaveCriticalSection(&lock);
}

void arrayDisposalListC::drain() {
    // Take the list out under the lock and destroy outside it, so that a connection thread adding to
    // the list never waits for zx operations.
    std::vector<zxArray*> taken;
    win32::EnterCriticalSection(&lock);
    taken.swap(arrays);
    win32::LeaveCriticalSection(&lock);
    for (zxArray* array : taken) zxDestroyArray(array);
}

std::size_t arrayDisposalListC::size() {
    win32::EnterCriticalSection(&lock);
    std::size_t n = arrays.size();
    win32::LeaveCriticalSection(&lock);
    return n;
}

void drainArrayDisposalList() { arrayDisposalList.drain(); }

void addToArrayDisposalList(zxArray* array) { arrayDisposalList.add(array); }

}  // namespace vindar
