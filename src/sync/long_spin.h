// long_spin.h: spinPlacesC, a bound on how many waits spin at once, and longSpinC, the few waits of a
// process that may watch for longer than a short spin.
#ifndef VINDAR_SYNC_LONG_SPIN_H
#define VINDAR_SYNC_LONG_SPIN_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace vindar {

// A number of places to spin in, shared by the waits of one kind: a wait that would spin takes one
// for its length if one is free, and sleeps (or spins less) if none is. Spinners beyond the free
// processors take them from the threads that would end the waits. How many places a kind has
// follows from the machine's processors, by a rule of the kind's own.
//
// Threads: any; the count is one atomic. The places themselves are taken with spinPlaceC.
class spinPlacesC {
public:
    using ruleT = int (*)(int processors);

    // A quarter of the processors, rounded down, and at least one on any machine.
    static int quarterOrOne(int processors) { return std::max(1, processors / 4); }
    // All processors but one, which the thread that ends the waits needs (none on one processor).
    static int allButOne(int processors) { return std::max(0, processors - 1); }

    constexpr explicit spinPlacesC(ruleT rule) : rule(rule) {}

    bool take() {
        if (taken.fetch_add(1, std::memory_order_relaxed) < allowed()) return true;
        give();
        return false;
    }
    void give() { taken.fetch_sub(1, std::memory_order_relaxed); }

private:
    int allowed() {
        int places = count.load(std::memory_order_relaxed);
        if (places < 0) {
            places = rule(static_cast<int>(std::thread::hardware_concurrency()));
            count.store(places, std::memory_order_relaxed);
        }
        return places;
    }

    const ruleT rule;
    std::atomic<int> count{-1};  // the number of places, found at the first take
    std::atomic<int> taken{0};
};

// One place of a spinPlacesC, taken for the length of a wait when wanted and one is free.
class spinPlaceC {
public:
    spinPlaceC(spinPlacesC& places, bool wanted) : places(places), held(wanted && places.take()) {}
    ~spinPlaceC() {
        if (held) places.give();
    }
    spinPlaceC(const spinPlaceC&) = delete;
    spinPlaceC& operator=(const spinPlaceC&) = delete;

private:
    spinPlacesC& places;

public:
    const bool held;
};

// A wait of a few hundred microseconds (a call of many ports, a long job) is still cheaper spun
// through than slept through on a machine where a wake-up costs tens of microseconds: a waiting
// place that learnt such waits asks to spin that long. But when many places wait at once (a dozen
// simulators, each with its connection thread), every one of them spinning that long takes the
// processors from the threads that would end the waits. So a spin beyond the short ceiling needs
// one of a few places per process, a quarter of the processors (at least one); a waiting place
// that finds none spins within the short ceiling, as all did before.
//
// Threads: any; one object per wait, on the waiting thread's stack.
class longSpinC {
public:
    static constexpr std::uint32_t shortCeiling = 100;

    // wanted: the window the waiting place learnt, in microseconds.
    explicit longSpinC(std::uint32_t wanted)
        : place(longPlaces(), wanted > shortCeiling),
          granted(wanted <= shortCeiling || place.held ? wanted : shortCeiling) {}

    // The spin this wait may take, in microseconds.
    std::uint32_t window() const { return granted; }

private:
    static spinPlacesC& longPlaces() {
        static spinPlacesC places(spinPlacesC::quarterOrOne);
        return places;
    }

    const spinPlaceC place;
    const std::uint32_t granted;
};

}  // namespace vindar

#endif
