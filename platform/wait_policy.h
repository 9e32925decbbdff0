// wait_policy.h: the one rule by which every waiting place of a co-simulation watches or sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace vindar {

// A co-simulation's threads take turns strictly: the simulator waits for its reply, the connection
// thread for the next call and for its job, Zelmar's thread for the next job, each end of the pipe
// for its peer. A waiting thread can watch for its peer (spin) or sleep and be woken. Watching saves
// the wake-up, tens of microseconds between two processors, but only where the watcher has a
// processor to itself; on a full machine every watcher holds off a thread with work, often the very
// one it waits for. So the rule, for every waiting place alike:
//
//   A wait watches for at most watchBound (a bound for each wait queued ahead of it, when its peer
//   serves a queue), and only while the machine has an idle processor and its process keeps one of
//   its own processors for the threads with work; it watches not at all once most of its place's
//   waits have lasted longer than that; otherwise it sleeps at once. While it watches it offers its
//   processor to any thread that wants it. A thread kept on one processor with its peers
//   (co_location.h) watches by handing that processor over at every look, for at most the bound.
//
// watchBound is about what a sleep and a wake-up cost here (competitive spinning: a wait that
// watches for as long as a block costs and then blocks never costs more than twice the best choice
// made in hindsight). "The machine has an idle processor": fewer threads ready to run on the whole
// machine than it has processors online, as the kernel counts them (every process's threads, not
// only Vindar's), looked at about once a millisecond. "Its own processors": those of the process's
// affinity mask (taskset, cgroup cpusets), not the machine's.
//
// The setting (start option Wait, binding option -wait): auto, the rule above; never, every wait
// sleeps at once (a shared machine, a batch of many co-simulations); always, every wait watches for
// up to watchBound whatever the machine does (a machine given to one co-simulation).
enum class waitModeE { automatic, never, always };

// "auto", "never" or "always"; false for any other text.
bool parseWaitMode(const std::string& text, waitModeE& mode);
const char* waitModeName(waitModeE mode);

inline constexpr std::chrono::microseconds watchBound{50};
// A wait behind others in a queue watches for at most this many bounds.
inline constexpr std::uint32_t mostBoundsBehind = 10;

// The process's setting; auto until set.
void setWaitMode(waitModeE mode);
waitModeE waitMode();

// Whether the calling thread is kept on one processor with the threads it takes turns with
// (co_location.h): its waits then hand that processor over instead of watching beside their peer.
void setThreadPlaced(bool placed);
bool threadPlaced();

// The processors this process may run on, from its affinity mask at the first call (at least 1).
int usableProcessors();

// How the calling thread's waits went so far, for tests.
struct waitCountsC {
    std::uint64_t watched = 0;  // waits that watched
    std::uint64_t slept = 0;    // waits that did not (the caller then sleeps)
};
waitCountsC waitCounts();

// Test hooks: the machine's ready threads and processors as the rule is to see them, instead of the
// kernel's figures (readyThreads < 0 restores those), and how many of the process's watchers may
// watch at once (< 0 restores usableProcessors() - 1).
void setMachineForTests(int readyThreads, int processors);
void setProcessWatchersForTests(int watchers);

// One waiting place of one thread (the simulator's reply, a connection's next call, a job's end,
// Zelmar's next job, one direction of a pipe ring): what its waits have lasted. The waiting thread
// alone uses it; no lock. Made with its place, never shared between places or kept past them, so
// that one connection's history never decides another's waits.
class waitPlaceC {
public:
    // Watches ready() within the rule; true when it answered true meanwhile. false: the caller
    // sleeps until its condition holds, and calls ended() once it does. between() runs once every
    // few looks, for work the watcher does meanwhile that must not slow the looks themselves.
    template <class Ready, class Between = void (*)()>
    bool watch(Ready&& ready, Between&& between = [] {}) {
        began = std::chrono::steady_clock::now();
        if (ready()) return true;
        const std::chrono::microseconds window = allowed();
        if (window.count() == 0) return noteSlept();
        if (threadPlaced()) return handOver(ready, between, began + window);
        const watcherC held;
        if (!held.granted) return false;
        const auto until = began + window;
        const auto yieldFrom = began + std::chrono::microseconds(1);
        for (;;) {
            for (int i = 0; i < 16; ++i) {
                if (ready()) return true;
                relax();
            }
            between();
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return false;
            if (now >= yieldFrom) offerProcessor();
        }
    }
    // The next wait is queued behind waitsAhead others that its peer serves first (Zelmar's thread
    // with other jobs before this one): it may watch a bound for each of them and its own, whatever
    // the place has learnt, and its length teaches the place nothing, since it says more about the
    // queue than about the peer.
    void behind(std::uint32_t waitsAhead) { ahead = waitsAhead; }
    // The wait that began at the last watch has ended: learns its length.
    void ended();
    // As ended, for a wait that began at a time of the caller's (a watch for a message that the
    // transport's own read then waited for).
    void endedSince(std::chrono::steady_clock::time_point start);

    // How long the next wait may watch under the rule, as of now.
    std::chrono::microseconds allowed();

private:
    // One of the process's watchers, taken for the length of a watch when one is left.
    struct watcherC {
        watcherC();
        ~watcherC();
        watcherC(const watcherC&) = delete;
        watcherC& operator=(const watcherC&) = delete;
        bool granted;
    };
    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    static void offerProcessor();
    // Counts a wait that does not watch; answers false, for watch to pass on.
    static bool noteSlept();
    // Counts a wait that hands its processor over (a watcherC counts the others).
    static void noteWatched();
    // A thread kept on one processor with its co-simulation's other threads: each look that finds
    // nothing gives the processor to whichever thread there has work (of this co-simulation, or of
    // another one kept there), which costs a switch and no system call to sleep or wake. A turn
    // away that lasts long says that other work shares the processor after all (the kernel gave it
    // a slice): the wait then sleeps, so that a wake-up brings it back ahead of that work rather
    // than after its slice.
    template <class Ready, class Between>
    bool handOver(Ready& ready, Between& between, std::chrono::steady_clock::time_point until) {
        noteWatched();
        auto before = std::chrono::steady_clock::now();
        for (unsigned looks = 1;; ++looks) {
            offerProcessor();
            if (ready()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now - before > watchBound / 2 || now >= until) return false;
            before = now;
            if (looks % 16 == 0) between();
        }
    }

    std::chrono::steady_clock::time_point began{};
    std::uint32_t ahead = 0;  // for the next wait only (behind)
    // The usual length of a wait, each counted at most as watchBound; a new place watches fully.
    double usualUs = static_cast<double>(watchBound.count());
    double longShare = 0;  // the share of waits that lasted beyond watchBound
};

}  // namespace vindar
