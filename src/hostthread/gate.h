// gate.h: gateC, a latch with a value that threads wait on until another thread opens it.
#ifndef VINDAR_HOSTTHREAD_GATE_H
#define VINDAR_HOSTTHREAD_GATE_H

#include <atomic>
#include <cstdint>

#include "hostthread/deferred_wakes.h"
#include "platform/wait_policy.h"
#include "platform/windows.h"

namespace vindar {

// What a gate is opened with, which its released waiters receive: go on (or done), shutdown in
// progress, a job that ended by an exception; and what a timed wait answers when its time ran out,
// which no one opens a gate with.
enum class gateValueE : std::int32_t { goOn = 0, timedOut = 1, shuttingDown = 2, jobUnwound = 3 };

// A manual-reset latch plus the value of the last open. While the gate is closed, wait blocks; open
// releases every waiter at once and the gate stays open until someone closes it. The value tells the
// released threads why they were let go: 0 go on (or done), 2 shutdown in progress. 1 is never opened
// with: it is what waitFor answers when its time ran out.
//
// Any thread may call any operation; none takes a lock. The gate is one word of state, which waiters
// sleep on with WaitOnAddress, and the value beside it. open stores the value, then opens the word
// in one exchange (release) and wakes sleepers only if the word says there are any; a waiter reads
// the value after it has seen the word open (acquire), so a released waiter sees the value of the
// open that released it or of a later one. The exchange is the opener's last touch of the gate's
// memory (the wake after it names only the address), so a waiter may destroy a gate that lives on
// its own stack as soon as wait returns. close clears the open bit alone: a caller that must close
// the gate together with other state holds a lock of its own around it.
//
// Making a gate costs nothing but its two words: no kernel object, no allocation.
class gateC {
public:
    static constexpr gateValueE timedOut = gateValueE::timedOut;

    gateC() = default;
    gateC(const gateC&) = delete;
    gateC& operator=(const gateC&) = delete;

    void open(gateValueE v);
    // open in two steps, for a caller that opens under a lock of its own: the wake-up, a system
    // call, would hold that lock while the woken thread already wants it. openQuietly answers
    // whether anyone sleeps on the gate; the caller then calls wakeSleepers once its lock is gone.
    // wakeSleepers only for a gate that outlives the call (a static one): a waiter released by the
    // open may otherwise have destroyed it by then. Any other gate is woken by its word.
    bool openQuietly(gateValueE v);
    void wakeSleepers();
    // The word the sleepers sleep on, and their wake by it alone: for a gate that may be gone by the
    // time its sleepers are woken (one on its waiter's stack, opened quietly and woken later by
    // another thread). Take the word before the open.
    void* sleepWord() { return &state; }
    static void wakeSleepersOf(void* word);
    void close();
    bool isopen() const;
    // Both waits may first watch for the gate to open, as the wait rule allows the given place
    // (wait_policy.h), before they sleep; without a place they sleep at once. The answer is the same
    // either way. A wait given helping spends its watch as one of its helpers (deferredWakesC), and
    // stops helping before it sleeps.
    gateValueE wait(waitPlaceC* place = nullptr, deferredWakesC* helping = nullptr);
    // Waits at most timeoutMs milliseconds (after the watch); answers timedOut (1) when the time ran
    // out, the stored value otherwise. Never throws.
    gateValueE waitFor(std::uint32_t timeoutMs, waitPlaceC* place = nullptr);

private:
    static constexpr std::uint32_t openBit = 1;
    // Set by a waiter before it sleeps; cleared by the open that wakes it.
    static constexpr std::uint32_t sleepersBit = 2;

    // Watches the word as the place may; true when it saw the gate open.
    bool watchUntilOpen(waitPlaceC* place, deferredWakesC* helping = nullptr) const;
    // Sleeps once on the word while it is closed, at most the given time (INFINITE for no bound);
    // false when the time ran out. May return early: the caller looks again.
    bool sleepWhileClosed(win32::DWORD milliseconds);

    std::atomic<std::uint32_t> state{0};
    std::atomic<gateValueE> value{gateValueE::goOn};
};

}  // namespace vindar

#endif
