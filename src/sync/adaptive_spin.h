// adaptive_spin.h: adaptiveSpinC, how long one waiting place spins before it sleeps, learnt from its waits.
#ifndef VINDAR_SYNC_ADAPTIVE_SPIN_H
#define VINDAR_SYNC_ADAPTIVE_SPIN_H

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vindar {

// A spin that has lasted this long offers the processor between its looks (Sleep(0), which comes
// back at once where no other thread wants the processor). The thread that is to end the wait may
// be waiting for this very processor: a thread just woken is often put on the processor of its
// waker, which then watches for its answer, and a spin of hundreds of microseconds would hold it
// off for all of them. A short wait, the usual one, makes no system call for it.
inline constexpr std::chrono::microseconds spinYieldAfter{16};

// A wait that ends within microseconds is cheapest spun through; one that lasts long is cheapest slept
// through, since a sleep and a wake-up then cost little beside it. No fixed window suits both: a job
// that grows past it would jump from the one cost to the other. So each waiting place learns from
// its own waits: while most of them end within its ceiling it spins for twice their usual length (at
// most the ceiling), and once most of them last longer it spins only for its floor and sleeps. Both
// figures are running means over the last few waits, and a wait counts at most as the ceiling in
// the usual length, so that the odd long wait (a simulator that paused, a thread the system held
// back) neither stops the spinning nor stretches it.
//
// Threads: one object per waiting place and thread (the waiting thread alone uses it); no lock.
class adaptiveSpinC {
public:
    constexpr adaptiveSpinC(std::uint32_t floorMicroseconds, std::uint32_t ceilingMicroseconds)
        : floorUs(floorMicroseconds), ceilingUs(ceilingMicroseconds) {}

    // The spin for the next wait, in microseconds.
    std::uint32_t window() const {
        if (longShare > 0.5) return floorUs;
        const double twice = std::min(2.0 * meanUs + 1.0, static_cast<double>(ceilingUs));
        return std::max(floorUs, static_cast<std::uint32_t>(twice));
    }
    // How long the wait that just ended lasted, spin and sleep together.
    void record(std::chrono::steady_clock::duration waited) {
        const double us = std::chrono::duration<double, std::micro>(waited).count();
        const bool beyond = us > ceilingUs;
        meanUs += (std::min(us, static_cast<double>(ceilingUs)) - meanUs) / 8.0;
        longShare += ((beyond ? 1.0 : 0.0) - longShare) / 8.0;
    }

private:
    std::uint32_t floorUs;
    std::uint32_t ceilingUs;
    double meanUs = 0;     // the usual length of a wait, each counted at most as the ceiling
    double longShare = 0;  // the share of waits that lasted beyond the ceiling
};

}  // namespace vindar

#endif
