// deferred_wakes.h: deferredWakesC, wake-ups that Zelmar's thread hands to threads that are awake anyway.
#ifndef VINDAR_HOSTTHREAD_DEFERRED_WAKES_H
#define VINDAR_HOSTTHREAD_DEFERRED_WAKES_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vindar {

// When many simulators call at once, most of their connection threads sleep while their jobs wait
// their turn, and waking each is a system call that Zelmar's thread made after every job: a fifth
// of that thread's time, which every simulator waits for. A few other connection threads spin at
// the same time, waiting for their own jobs with nothing to do. So Zelmar's thread hands the wake-up
// to them: a thread that spins joins as a helper, and between its looks at its own gate it wakes
// whoever has been handed over.
//
// No wake may be lost, or its thread sleeps for good. hand takes a wake only while some helper is
// there, and looks again once it has put the wake down: if the last helper left meanwhile, it wakes
// the thread itself. A helper that leaves first stops counting, then wakes what is there. Of two
// such crossing steps one always sees the other (both are sequentially consistent), so every wake
// is made at least once; one made twice only wakes its sleeper early, which every sleeper allows
// for, and a wake names only an address, which may be gone by then.
//
// Threads: hand is Zelmar's thread's alone (one producer); join, leave and help are the helpers',
// any number of them at once.
class deferredWakesC {
public:
    // Hands the wake of the sleepers on word to a helper. False when there is none, or no room: the
    // caller then wakes them itself.
    bool hand(void* word);

    // A helper begins and ends its spin with these, and calls help between its looks.
    void join() { helpers.fetch_add(1, std::memory_order_seq_cst); }
    void leave();
    void help() {
        if (head.load(std::memory_order_acquire) != tail.load(std::memory_order_acquire)) wakeHanded();
    }

    // Wakes handed over so far, for tests.
    std::uint64_t handedSoFar() const { return tail.load(std::memory_order_relaxed); }

private:
    // Wakes every word handed over and not yet taken; any number of threads may at once, each word
    // is taken by one of them.
    void wakeHanded();

    static constexpr std::size_t slots = 64;
    std::atomic<void*> slot[slots] = {};
    // Words from head to tail are handed and not yet taken; both only grow.
    std::atomic<std::uint64_t> head{0};
    std::atomic<std::uint64_t> tail{0};
    std::atomic<int> helpers{0};
};

}  // namespace vindar

#endif
