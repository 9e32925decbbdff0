// gate.cpp: gateC, a latch with a value, built on one word of state and the waits on an address.
#include "hostthread/gate.h"

#include <chrono>


namespace vindar {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "waiters sleep on the state word itself");

void gateC::open(gateValueE v) {
    if (openQuietly(v)) wakeSleepers();
}

bool gateC::openQuietly(gateValueE v) {
    value.store(v, std::memory_order_relaxed);
    // Release: whoever sees the gate open sees the value stored above (or a later one).
    const std::uint32_t before = state.exchange(openBit, std::memory_order_acq_rel);
    // Nobody can sleep on an open gate, so without the bit there is nobody to wake and no system
    // call: the common case of a waiter that was still spinning.
    return (before & sleepersBit) != 0;
}

void gateC::wakeSleepers() { wakeSleepersOf(&state); }

void gateC::wakeSleepersOf(void* word) { win32::WakeByAddressAll(word); }

void gateC::close() { state.fetch_and(~openBit, std::memory_order_release); }

bool gateC::isopen() const { return (state.load(std::memory_order_acquire) & openBit) != 0; }

bool gateC::watchUntilOpen(waitPlaceC* place, deferredWakesC* helping) const {
    if (place == nullptr) return isopen();
    // Helps for exactly the length of the watch: a helper that went to sleep still counted would
    // leave what it was handed, its own wake among it, undone.
    struct helpC {
        deferredWakesC* wakes;
        explicit helpC(deferredWakesC* wakes) : wakes(wakes) {
            if (wakes) wakes->join();
        }
        ~helpC() {
            if (wakes) wakes->leave();
        }
        helpC(const helpC&) = delete;
        helpC& operator=(const helpC&) = delete;
    } help(helping);
    return place->watch([this] { return isopen(); },
                        [helping] {
                            if (helping) helping->help();
                        });
}

bool gateC::sleepWhileClosed(win32::DWORD milliseconds) {
    std::uint32_t seen = state.load(std::memory_order_acquire);
    if ((seen & openBit) != 0) return true;
    // Announce the sleep in the word itself, so that the open which clears it knows to wake us; if
    // the word changed meanwhile (opened, or another sleeper set the bit), look again.
    if ((seen & sleepersBit) == 0) {
        if (!state.compare_exchange_strong(seen, seen | sleepersBit, std::memory_order_acq_rel))
            return true;
        seen |= sleepersBit;
    }
    // Sleeps only while the word still holds what we saw: an open in between changes it.
    if (win32::WaitOnAddress(&state, &seen, sizeof seen, milliseconds) != FALSE) return true;
    return win32::GetLastError() != win32::ERROR_TIMEOUT;
}

gateValueE gateC::wait(waitPlaceC* place, deferredWakesC* helping) {
    if (!watchUntilOpen(place, helping))
        while (!isopen()) sleepWhileClosed(win32::INFINITE);
    if (place) place->ended();
    return value.load(std::memory_order_relaxed);
}

gateValueE gateC::waitFor(std::uint32_t timeoutMs, waitPlaceC* place) {
    const struct endC {
        waitPlaceC* place;
        ~endC() {
            if (place) place->ended();
        }
    } end{place};
    if (watchUntilOpen(place)) return value.load(std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!isopen()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return isopen() ? value.load() : timedOut;
        // Rounded up, so that a wait never ends before its time.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        sleepWhileClosed(static_cast<win32::DWORD>(ms));
    }
    return value.load(std::memory_order_relaxed);
}

}  // namespace vindar
