// adaptive_spin.h: adaptiveSpinC, how long one waiting place spins before it sleeps, learnt from its waits.
#ifndef VINDAR_HOSTTHREAD_ADAPTIVE_SPIN_H
#define VINDAR_HOSTTHREAD_ADAPTIVE_SPIN_H

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vindar {

// A wait that ends within microseconds is cheapest spun through; one that lasts long is cheapest slept
// through, since a sleep and a wake-up then cost little beside it. No fixed window suits both: a job
// that grows past it would jump from the one cost to the other. So each waiting place keeps a running
// mean of how long its waits lasted and spins for twice that, as long as twice that stays within its
// ceiling; past the ceiling it spins only for its floor and sleeps. The mean follows a change within
// a few waits.
//
// Threads: one object per waiting place and thread (the waiting thread alone uses it); no lock.
class adaptiveSpinC {
public:
    constexpr adaptiveSpinC(std::uint32_t floorMicroseconds, std::uint32_t ceilingMicroseconds)
        : floorUs(floorMicroseconds), ceilingUs(ceilingMicroseconds) {}

    // The spin for the next wait, in microseconds.
    std::uint32_t window() const {
        const double twice = 2.0 * meanUs;
        if (twice > ceilingUs) return floorUs;
        return std::max(floorUs, static_cast<std::uint32_t>(twice) + 1);
    }
    // How long the wait that just ended lasted, spin and sleep together.
    void record(std::chrono::steady_clock::duration waited) {
        const double us = std::chrono::duration<double, std::micro>(waited).count();
        // Capped, so that one very long wait (an idle simulator) does not keep the mean high for long.
        meanUs += (std::min(us, 4.0 * ceilingUs) - meanUs) / 8.0;
    }

private:
    std::uint32_t floorUs;
    std::uint32_t ceilingUs;
    double meanUs = 0;
};

}  // namespace vindar

#endif
