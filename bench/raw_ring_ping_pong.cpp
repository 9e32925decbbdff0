// Ping-pong over two single-producer rings in a shared mapping, spinning then sleeping on a futex.
#include "bench/raw_ring_ping_pong.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vindar::bench {

namespace {

// Measures round trips between two threads that exchange bytes through a pair of rings in one
// mapping. run sends a request on rings[0] and receives the reply from rings[1], while the
// answering thread does the reverse. send and receive copy what fits, publish their index and wake
// the other side if it sleeps; when there is no room or no data they wait in waitFor. Messages
// larger than a ring therefore pass through in pieces.
constexpr std::size_t ringBytes = 1 << 16;
constexpr auto spinLimit = std::chrono::microseconds(50);

// One direction. Each index on a line of its own; sleeping: the reader (dataWord) or the writer
// (spaceWord) sleeps, so the other side must wake it.
struct alignas(64) ringC {
    // head and tail count bytes since the start and are not wrapped; head - tail is the fill, from
    // 0 to ringBytes, and the remainder by ringBytes gives the position. The sender alone stores
    // head, the receiver alone tail.
    alignas(64) std::atomic<std::uint64_t> head{0};
    alignas(64) std::atomic<std::uint64_t> tail{0};
    alignas(64) std::atomic<std::uint32_t> dataWord{0};
    std::atomic<std::uint32_t> readerSleeps{0};
    alignas(64) std::atomic<std::uint32_t> spaceWord{0};
    std::atomic<std::uint32_t> writerSleeps{0};
    alignas(64) char data[ringBytes];
};

struct mappingC {
    ringC rings[2];
    std::atomic<bool> stop{false};
};

void wake(std::atomic<std::uint32_t>& word) {
    // The word changes before the wake call, so a side that has read the old value but is not yet
    // asleep is refused by FUTEX_WAIT instead of missing the wake.
    word.fetch_add(1);
    ::syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Spins on ready() for a while, then sleeps on word with sleeps raised (seq_cst on both sides, so
// either this side sees the change or the other side sees it sleeping).
template <class Ready>
void waitFor(Ready ready, std::atomic<std::uint32_t>& word, std::atomic<std::uint32_t>& sleeps) {
    const auto began = std::chrono::steady_clock::now();
    for (unsigned i = 1; !ready(); ++i) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
        // The clock is read only on every 16th turn, to keep the spin itself cheap.
        if (i % 16 == 0 && std::chrono::steady_clock::now() - began > spinLimit) {
            sleeps.fetch_add(1);
            for (;;) {
                // The word is read before ready() is tested again: a change after that test also
                // changes the word, and the futex then returns at once. The loop also absorbs
                // wake-ups that come without the condition being met.
                const std::uint32_t seen = word.load();
                if (ready()) break;
                ::syscall(SYS_futex, &word, FUTEX_WAIT, seen, nullptr, nullptr, 0);
            }
            sleeps.fetch_sub(1);
            return;
        }
    }
}

// False once stop is set and nothing more comes.
bool receive(ringC& r, char* into, std::size_t n, std::atomic<bool>& stop) {
    std::uint64_t tail = r.tail.load(std::memory_order_relaxed);
    while (n > 0) {
        std::uint64_t head = r.head.load();
        if (head == tail) {
            waitFor([&] { return r.head.load() != tail || stop.load(); }, r.dataWord, r.readerSleeps);
            head = r.head.load();
            // The wait ended with the ring still empty, so it was stop that ended it.
            if (head == tail) return false;
        }
        const std::size_t k = std::min<std::size_t>(n, head - tail);
        // A copy may wrap: with at = 65530 and k = 10, 6 bytes come from the end of data and 4
        // from its start.
        const std::size_t at = tail % ringBytes, first = std::min(k, ringBytes - at);
        std::memcpy(into, r.data + at, first);
        std::memcpy(into + first, r.data, k - first);
        into += k;
        n -= k;
        tail += k;
        // Stored after the copy, since it hands the space back to the writer, which may overwrite
        // it at once.
        r.tail.store(tail);
        if (r.writerSleeps.load() != 0) wake(r.spaceWord);
    }
    return true;
}

void send(ringC& r, const char* from, std::size_t n) {
    std::uint64_t head = r.head.load(std::memory_order_relaxed);
    while (n > 0) {
        std::uint64_t tail = r.tail.load();
        // Full ring. Only a moving tail ends this wait; stop is not looked at here.
        if (head - tail == ringBytes) {
            waitFor([&] { return r.tail.load() != tail; }, r.spaceWord, r.writerSleeps);
            tail = r.tail.load();
        }
        const std::size_t k = std::min<std::size_t>(n, ringBytes - (head - tail));
        const std::size_t at = head % ringBytes, first = std::min(k, ringBytes - at);
        std::memcpy(r.data + at, from, first);
        std::memcpy(r.data, from + first, k - first);
        from += k;
        n -= k;
        head += k;
        // Publishing head after the copy keeps the reader from seeing bytes that are not yet
        // written.
        r.head.store(head);
        if (r.readerSleeps.load() != 0) wake(r.dataWord);
    }
}

}  // namespace

struct rawRingPingPongC::stateC {
    mappingC* shared = nullptr;
    std::thread answering;
    std::vector<char> request, reply;
};

rawRingPingPongC::rawRingPingPongC(std::size_t requestBytes, std::size_t replyBytes)
    : state(std::make_unique<stateC>()) {
    void* at = ::mmap(nullptr, sizeof(mappingC), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::string("raw ring ping-pong: mmap: ") + std::strerror(errno);
    state->shared = new (at) mappingC;
    state->request.assign(requestBytes, 4);
    state->reply.assign(replyBytes, 0);
    state->answering = std::thread([m = state->shared, requestBytes, replyBytes] {
        std::vector<char> request(requestBytes), reply(replyBytes, 7);
        while (receive(m->rings[0], request.data(), request.size(), m->stop))
            send(m->rings[1], reply.data(), reply.size());
    });
}

rawRingPingPongC::~rawRingPingPongC() {
    // stop is set before the wake, so the woken reader finds it set. The wake is sent without
    // looking at readerSleeps, and the mapping stays until the thread has been joined.
    state->shared->stop.store(true);
    wake(state->shared->rings[0].dataWord);
    state->answering.join();
    state->shared->~mappingC();
    ::munmap(state->shared, sizeof(mappingC));
}

latencyStatsC rawRingPingPongC::run(const budgetC& budget) {
    latencyStatsC stats;
    stats.reserve(budget.calls);
    const auto end = std::chrono::steady_clock::now() + budget.time;
    // A stop flag that stays false, so receive returns only with the whole reply.
    std::atomic<bool> never{false};
    for (std::size_t i = 0; i < budget.warmup + budget.calls; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (t0 >= end && stats.count() > 0) break;
        send(state->shared->rings[0], state->request.data(), state->request.size());
        receive(state->shared->rings[1], state->reply.data(), state->reply.size(), never);
        const auto t1 = std::chrono::steady_clock::now();
        if (i >= budget.warmup) stats.add(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return stats;
}

}  // namespace vindar::bench
