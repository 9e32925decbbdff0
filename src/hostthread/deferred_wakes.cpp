// deferred_wakes.cpp: deferredWakesC, a ring of words to wake, filled by one thread and emptied by many.
#include "hostthread/deferred_wakes.h"

#include "platform/windows.h"

namespace vindar {

bool deferredWakesC::hand(void* word) {
    if (helpers.load(std::memory_order_seq_cst) == 0) return false;
    const std::uint64_t t = tail.load(std::memory_order_relaxed);
    if (t - head.load(std::memory_order_acquire) >= slots) return false;
    slot[t % slots].store(word, std::memory_order_relaxed);
    // Release: a helper that sees the new tail sees the word in its slot.
    tail.store(t + 1, std::memory_order_seq_cst);
    // The last helper may have left between the first look and the store, without seeing this word.
    if (helpers.load(std::memory_order_seq_cst) == 0) wakeHanded();
    return true;
}

void deferredWakesC::leave() {
    helpers.fetch_sub(1, std::memory_order_seq_cst);
    wakeHanded();
}

void deferredWakesC::wakeHanded() {
    for (;;) {
        std::uint64_t h = head.load(std::memory_order_seq_cst);
        if (h == tail.load(std::memory_order_seq_cst)) return;
        // Read before the claim: once head has moved past h, the producer may fill the slot again,
        // and the claim below then fails, so a word read too late is never woken.
        void* word = slot[h % slots].load(std::memory_order_relaxed);
        if (head.compare_exchange_strong(h, h + 1, std::memory_order_acq_rel)) win32::WakeByAddressAll(word);
    }
}

}  // namespace vindar
