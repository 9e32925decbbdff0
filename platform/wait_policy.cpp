// wait_policy.cpp: the wait rule's figures: the setting, the processors, the machine's ready threads.
#include "platform/wait_policy.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vindar {

namespace {

std::atomic<waitModeE> mode{waitModeE::automatic};

// How many of the process's threads watch now, and how many may. Every watch of every thread changes
// the count: it has a cache line of its own, so that those changes slow no other figure's reads.
alignas(64) std::atomic<int> watchersNow{0};
alignas(64) std::atomic<int> watchersForTests{-1};

// Each thread's own: counts shared by every waiting thread would cost each wait a contended write.
thread_local waitCountsC counts;
thread_local bool placed = false;

int countAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<int>(online) : 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

// The machine as the kernel counts it: threads ready to run (running or waiting for a processor),
// the fourth field's numerator of /proc/loadavg, and the processors online. One waiter at a time
// looks again once the figure is older than machineLookEvery; the others use the last one.
constexpr std::chrono::microseconds machineLookEvery{1000};

struct alignas(64) machineC {
    std::atomic<std::int64_t> lookedAtNs{0};
    std::atomic<int> ready{0};
    std::atomic<bool> readable{true};
    std::atomic<int> readyForTests{-1};
    std::atomic<int> processorsForTests{0};
    const int online = [] {
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? static_cast<int>(n) : 1;
    }();
};
machineC machine;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "0.52 0.58 0.59 3/1024 12345": the 3.
bool readReadyThreads(int& ready) {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    int field = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ' ' && ++field == 3) {
            char* end = nullptr;
            const long value = std::strtol(p + 1, &end, 10);
            if (end == p + 1 || *end != '/') return false;
            ready = static_cast<int>(value);
            return true;
        }
    }
    return false;
}

// Whether a processor of the machine is idle now, as far as the last look can tell. Where the
// kernel's figure cannot be read, only the process's own bound holds.
bool machineHasIdleProcessor() {
    const int readyForTests = machine.readyForTests.load(std::memory_order_relaxed);
    if (readyForTests >= 0) return readyForTests < machine.processorsForTests.load(std::memory_order_relaxed);
    std::int64_t lookedAt = machine.lookedAtNs.load(std::memory_order_relaxed);
    const std::int64_t now = nowNs();
    if (now - lookedAt >= std::chrono::nanoseconds(machineLookEvery).count() &&
        machine.lookedAtNs.compare_exchange_strong(lookedAt, now, std::memory_order_relaxed)) {
        int ready = 0;
        const bool read = readReadyThreads(ready);
        machine.readable.store(read, std::memory_order_relaxed);
        if (read) machine.ready.store(ready, std::memory_order_relaxed);
    }
    if (!machine.readable.load(std::memory_order_relaxed)) return true;
    // The waiter itself is one of the ready threads: an idle processor means fewer than all of them.
    return machine.ready.load(std::memory_order_relaxed) < machine.online;
}

int processWatchersAllowed() {
    const int forTests = watchersForTests.load(std::memory_order_relaxed);
    if (forTests >= 0) return forTests;
    return usableProcessors() - 1;
}

}  // namespace

bool parseWaitMode(const std::string& text, waitModeE& result) {
    if (text == "auto") {
        result = waitModeE::automatic;
    } else if (text == "never") {
        result = waitModeE::never;
    } else if (text == "always") {
        result = waitModeE::always;
    } else {
        return false;
    }
    return true;
}

const char* waitModeName(waitModeE m) {
    switch (m) {
    case waitModeE::never:
        return "never";
    case waitModeE::always:
        return "always";
    case waitModeE::automatic:
        break;
    }
    return "auto";
}

void setThreadPlaced(bool threadIsPlaced) { placed = threadIsPlaced; }
bool threadPlaced() { return placed; }

void setWaitMode(waitModeE m) { mode.store(m, std::memory_order_relaxed); }
waitModeE waitMode() { return mode.load(std::memory_order_relaxed); }

int usableProcessors() {
    static const int processors = countAffinity();
    return processors;
}

waitCountsC waitCounts() { return counts; }

void setMachineForTests(int readyThreads, int processors) {
    machine.processorsForTests.store(processors, std::memory_order_relaxed);
    machine.readyForTests.store(readyThreads, std::memory_order_relaxed);
}

void setProcessWatchersForTests(int watchers) { watchersForTests.store(watchers, std::memory_order_relaxed); }

waitPlaceC::watcherC::watcherC() {
    if (waitMode() == waitModeE::always) {
        granted = true;
        watchersNow.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    granted = watchersNow.fetch_add(1, std::memory_order_relaxed) < processWatchersAllowed();
}

waitPlaceC::watcherC::~watcherC() {
    watchersNow.fetch_sub(1, std::memory_order_relaxed);
    ++(granted ? counts.watched : counts.slept);
}

std::chrono::microseconds waitPlaceC::allowed() {
    const waitModeE m = waitMode();
    if (m == waitModeE::never) return std::chrono::microseconds(0);
    const std::chrono::microseconds bound =
        ahead > 0 ? watchBound * std::min(ahead + 1, mostBoundsBehind) : watchBound;
    // Kept on one processor, a watch takes no other work's time: it hands the processor over. And a
    // machine given to one co-simulation: what the place learnt does not shorten the watch.
    if (placed || m == waitModeE::always) return bound;
    if ((ahead == 0 && longShare > 0.5) || !machineHasIdleProcessor())
        return std::chrono::microseconds(0);
    if (ahead > 0) return bound;
    // Twice the usual wait, so that a wait a little longer than usual is still caught.
    const double twice = std::min(2.0 * usualUs + 1.0, static_cast<double>(watchBound.count()));
    return std::chrono::microseconds(static_cast<std::int64_t>(twice));
}

void waitPlaceC::noteWatched() { ++counts.watched; }

bool waitPlaceC::noteSlept() {
    ++counts.slept;
    return false;
}

void waitPlaceC::offerProcessor() { ::sched_yield(); }

void waitPlaceC::ended() {
    if (std::exchange(ahead, 0) == 0) endedSince(began);
}

void waitPlaceC::endedSince(std::chrono::steady_clock::time_point start) {
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const double bound = static_cast<double>(watchBound.count());
    // Running means over the last few waits; a wait counts at most as the bound in the usual length,
    // so that the odd long wait (a simulator that paused) neither stops the watching nor stretches it.
    usualUs += (std::min(us, bound) - usualUs) / 8.0;
    longShare += ((us > bound ? 1.0 : 0.0) - longShare) / 8.0;
}

}  // namespace vindar
