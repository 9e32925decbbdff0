// long_spin.h: longSpinC, the few places in a process that may watch for longer than a short spin.
#ifndef VINDAR_SYNC_LONG_SPIN_H
#define VINDAR_SYNC_LONG_SPIN_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace vindar {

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
    explicit longSpinC(std::uint32_t wanted) {
        if (wanted <= shortCeiling) {
            granted = wanted;
            return;
        }
        held = taken().fetch_add(1, std::memory_order_relaxed) < allowed();
        if (!held) taken().fetch_sub(1, std::memory_order_relaxed);
        granted = held ? wanted : shortCeiling;
    }
    ~longSpinC() {
        if (held) taken().fetch_sub(1, std::memory_order_relaxed);
    }
    longSpinC(const longSpinC&) = delete;
    longSpinC& operator=(const longSpinC&) = delete;

    // The spin this wait may take, in microseconds.
    std::uint32_t window() const { return granted; }

private:
    static int allowed() {
        static const int places = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 4));
        return places;
    }
    static std::atomic<int>& taken() {
        static std::atomic<int> count{0};
        return count;
    }

    std::uint32_t granted = 0;
    bool held = false;
};

}  // namespace vindar

#endif
