// handOffC: which of two threads holds fields that pass from one to the other without a lock.
#pragma once

#include <atomic>

namespace vindar {

// Some fields need no lock because a hand-off orders their use: their owner hands them to another
// thread and waits until that thread is done (the call job's gate, for a client's call fields). The
// hand-off's own release and acquire make the other thread's writes visible; this records, beside
// it, which side holds the fields, so that the owner can check the order instead of trusting it.
// Relaxed: the hand-off orders these stores as it orders the fields, and they cost a store each.
//
// Threads: the owner calls handOver and away, the other thread handBack, each while it holds the
// fields.
class handOffC {
public:
    // The owner, just before it hands the fields over.
    void handOver() noexcept { withOther.store(true, std::memory_order_relaxed); }
    // The other thread, as its last touch of the fields.
    void handBack() noexcept { withOther.store(false, std::memory_order_relaxed); }
    // The owner, once the hand-off has returned: true when the fields were not handed back, which
    // means the order is broken.
    bool away() const noexcept { return withOther.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> withOther{false};
};

}  // namespace vindar
