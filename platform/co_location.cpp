// co_location.cpp: the machine's table of co-simulations and the placing of threads by it.
#include "platform/co_location.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/wait_policy.h"

namespace vindar {

namespace {

// The table as it lies in the shared file. Every field is written under the file's lock; the change
// count alone is read without it. Whatever another process of the user left there is checked before
// use: a processor outside this process's own, a side that is none, a row count that does not fit.
constexpr std::uint32_t tableMagic = 0x56504c43;  // "VPLC"
constexpr std::uint32_t tableVersion = 1;
constexpr int rowCount = 512;
constexpr int membersPerRow = 6;

struct memberC {
    std::int32_t process;  // 0: a free member
    std::int32_t side;
};

struct alignas(64) rowC {
    std::uint64_t key;  // 0: a free row
    std::int32_t processor;  // -1 until the row is first placed
    std::int32_t unused;
    memberC members[membersPerRow];
};

struct tableC {
    std::uint32_t magic;
    std::uint32_t version;
    std::atomic<std::uint32_t> changes;
    std::uint32_t rows;
    char pad[48];
    rowC row[rowCount];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the change count is shared between processes");

// A third of the processors: a co-simulation has three threads that would watch.
constexpr int waitingThreadsPerCoSimulation = 3;

// The lock is held for a look at a few hundred rows; a process that stopped while holding it (a
// debugger) must not hold every other one: after this long the look is given up, and the thread
// stays where it is until the next change.
constexpr std::chrono::milliseconds lockPatience{20};

// Tries a lock again and again within lockPatience; false when it stayed taken or tryOnce failed
// for good (answered no and said it may not try again).
template <class TryOnce>
bool takeWithin(TryOnce&& tryOnce) {
    const auto until = std::chrono::steady_clock::now() + lockPatience;
    for (bool mayRetry = true; !tryOnce(mayRetry);) {
        if (!mayRetry || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// The file's lock within lockPatience.
bool lockWithin(int fd) {
    return takeWithin([fd](bool& mayRetry) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        mayRetry = errno == EWOULDBLOCK || errno == EINTR;
        return false;
    });
}

class sharedTableC {
public:
    static sharedTableC& instance() {
        static sharedTableC table;
        return table;
    }
    tableC* get() const { return table; }
    int fd() const { return descriptor; }

private:
    sharedTableC() {
        const std::string path = coLocationTablePath();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        struct stat info{};
        // Only a file that this user alone can write is trusted with where threads run.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            (info.st_mode & 022) != 0) {
            ::close(fd);
            return;
        }
        if (!lockWithin(fd)) {
            ::close(fd);
            return;
        }
        bool fresh = false;
        if (info.st_size == 0) {
            fresh = ::ftruncate(fd, sizeof(tableC)) == 0;
        } else if (static_cast<std::size_t>(info.st_size) != sizeof(tableC)) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
            return;
        }
        void* mapping = ::mmap(nullptr, sizeof(tableC), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
            return;
        }
        auto* t = static_cast<tableC*>(mapping);
        if (fresh) {
            std::memset(static_cast<void*>(t), 0, sizeof(tableC));
            for (rowC& r : t->row) r.processor = -1;
            t->rows = rowCount;
            t->version = tableVersion;
            t->magic = tableMagic;
        }
        const bool ours = t->magic == tableMagic && t->version == tableVersion && t->rows == rowCount;
        ::flock(fd, LOCK_UN);
        if (!ours) {
            ::munmap(mapping, sizeof(tableC));
            ::close(fd);
            return;
        }
        table = t;
        descriptor = fd;
    }
    tableC* table = nullptr;
    int descriptor = -1;
};

// The table's lock, for the length of one look; `table` null: no table, or it stayed taken.
// The file's lock belongs to the open file, which every thread of the process shares, so it keeps
// out other processes only; the threads of this one take turns on a lock of their own first.
class tableLockC {
public:
    tableLockC() : table(sharedTableC::instance().get()) {
        if (table == nullptr) return;
        if (!lockThreadsWithin()) {
            table = nullptr;
            return;
        }
        if (!lockWithin(sharedTableC::instance().fd())) {
            threads().unlock();
            table = nullptr;
        }
    }
    ~tableLockC() {
        if (table == nullptr) return;
        ::flock(sharedTableC::instance().fd(), LOCK_UN);
        threads().unlock();
    }
    tableLockC(const tableLockC&) = delete;
    tableLockC& operator=(const tableLockC&) = delete;
    tableC* table;

    void changed() { table->changes.fetch_add(1, std::memory_order_release); }

private:
    static std::mutex& threads() {
        static std::mutex lock;
        return lock;
    }
    // As lockWithin, for the process's own lock: a plain mutex tried in turns, which the sanitizers
    // follow where a timed lock's wait escapes them.
    static bool lockThreadsWithin() {
        return takeWithin([](bool&) { return threads().try_lock(); });
    }
};

// Frees a row that no member holds any more; true when it did.
bool freeIfEmpty(rowC& r) {
    for (const memberC& m : r.members)
        if (m.process != 0) return false;
    r.key = 0;
    r.processor = -1;
    return true;
}

bool alive(std::int32_t process) {
    if (process <= 0) return false;
    return ::kill(process, 0) == 0 || errno != ESRCH;
}

// Clears the members of processes that have ended, and the rows left with none; true when any went.
bool clearTheDead(tableC& t) {
    bool cleared = false;
    for (rowC& r : t.row) {
        if (r.key == 0) continue;
        for (memberC& m : r.members) {
            if (m.process != 0 && !alive(m.process)) {
                m = memberC{0, 0};
                cleared = true;
            }
        }
        if (freeIfEmpty(r)) cleared = true;
    }
    return cleared;
}

bool hasBothEnds(const rowC& r) {
    bool simulator = false, host = false;
    for (const memberC& m : r.members) {
        if (m.process == 0) continue;
        simulator = simulator || m.side == static_cast<std::int32_t>(coSideE::simulator);
        host = host || m.side == static_cast<std::int32_t>(coSideE::host);
        if (m.side == static_cast<std::int32_t>(coSideE::sharedThread)) return true;
    }
    return simulator && host;
}

int running(const tableC& t) {
    int n = 0;
    for (const rowC& r : t.row)
        if (r.key != 0 && hasBothEnds(r)) ++n;
    return n;
}

rowC* find(tableC& t, std::uint64_t key) {
    for (rowC& r : t.row)
        if (r.key == key) return &r;
    return nullptr;
}

// Takes one member of the process's off the row of key, and the row off the table once it has none.
void leaveRow(tableC& t, std::uint64_t key, coSideE side) {
    rowC* r = find(t, key);
    if (r == nullptr) return;
    const auto self = static_cast<std::int32_t>(::getpid());
    for (memberC& m : r->members) {
        if (m.process == self && m.side == static_cast<std::int32_t>(side)) {
            m = memberC{0, 0};
            break;
        }
    }
    freeIfEmpty(*r);
}

// The process's own processors, from its affinity mask at the first call.
const cpu_set_t& ownProcessors() {
    static const cpu_set_t set = [] {
        cpu_set_t s;
        CPU_ZERO(&s);
        if (::sched_getaffinity(0, sizeof s, &s) != 0) {
            const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
            for (long i = 0; i < online && i < CPU_SETSIZE; ++i) CPU_SET(static_cast<int>(i), &s);
        }
        return s;
    }();
    return set;
}

bool ownProcessor(int processor) {
    return processor >= 0 && processor < CPU_SETSIZE && CPU_ISSET(processor, &ownProcessors());
}

// The processor of ours that the fewest placed co-simulations have.
int leastTaken(const tableC& t) {
    static thread_local int taken[CPU_SETSIZE];
    std::memset(taken, 0, sizeof taken);
    for (const rowC& r : t.row)
        if (r.key != 0 && r.processor >= 0 && r.processor < CPU_SETSIZE) ++taken[r.processor];
    int best = -1;
    for (int p = 0; p < CPU_SETSIZE; ++p)
        if (CPU_ISSET(p, &ownProcessors()) && (best < 0 || taken[p] < taken[best])) best = p;
    return best;
}

// Keeps the calling thread on one processor, or on the process's own again (processor < 0).
void keepThreadOn(int processor) {
    if (processor >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    } else {
        ::sched_setaffinity(0, sizeof(cpu_set_t), &ownProcessors());
    }
    setThreadPlaced(processor >= 0);
}

// The process's host ends and the processor each is kept on (-1: free), for Zelmar's thread.
std::mutex hostEndsLock;
std::map<const coLocationC*, int> hostEnds;
std::atomic<int> sharedThreadProcessor{-1};
std::atomic<int> hostEndCount{0};
std::atomic<std::uint32_t> hostEndChanges{0};

void noteHostEnd(const coLocationC* end, bool present, int processor) {
    const std::lock_guard<std::mutex> hold(hostEndsLock);
    if (present)
        hostEnds[end] = processor;
    else
        hostEnds.erase(end);
    const int only = hostEnds.size() == 1 ? hostEnds.begin()->second : -1;
    sharedThreadProcessor.store(only, std::memory_order_relaxed);
    hostEndCount.store(static_cast<int>(hostEnds.size()), std::memory_order_relaxed);
    hostEndChanges.fetch_add(1, std::memory_order_release);
}

std::uint64_t mix(std::uint64_t x) {
    // A 64-bit finaliser: keys of nearby numbers land far apart, and 0 stays free for "no row".
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x == 0 ? 1 : x;
}

}  // namespace

std::string coLocationTablePath() {
    if (const char* chosen = std::getenv("VINDAR_PLACES"); chosen != nullptr && *chosen != '\0') return chosen;
    return "/dev/shm/vindar-places-" + std::to_string(::geteuid());
}

std::uint64_t coLocationKey(std::uint32_t simulatorProcess, std::uint32_t hostProcess) {
    if (simulatorProcess == 0 || hostProcess == 0) return 0;
    return mix((std::uint64_t{simulatorProcess} << 32 | hostProcess) ^ 0x7069706500000000ULL);
}

std::uint64_t coLocationKey(std::uint32_t simulatorAddress, std::uint16_t simulatorPort, std::uint32_t hostAddress,
                            std::uint16_t hostPort) {
    const std::uint64_t a = std::uint64_t{simulatorAddress} << 16 | simulatorPort;
    const std::uint64_t b = std::uint64_t{hostAddress} << 16 | hostPort;
    return mix(mix(a) ^ (b * 0x9e3779b97f4a7c15ULL));
}

coLocationC::coLocationC(std::uint64_t key, coSideE side) : key(key), side(side) {
    if (key == 0 || waitMode() == waitModeE::always) return;
    tableLockC lock;
    if (lock.table == nullptr) return;
    tableC& t = *lock.table;
    clearTheDead(t);
    rowC* r = find(t, key);
    if (r == nullptr) r = find(t, 0);
    if (r == nullptr) return;  // a full table: this co-simulation is not counted, and runs free
    for (memberC& m : r->members) {
        if (m.process != 0) continue;
        if (r->key == 0) {
            r->key = key;
            r->processor = -1;
        }
        m = memberC{static_cast<std::int32_t>(::getpid()), static_cast<std::int32_t>(side)};
        joined = true;
        break;
    }
    if (!joined) return;
    lock.changed();
    if (side == coSideE::host) noteHostEnd(this, true, -1);
}

coLocationC::~coLocationC() {
    if (!joined) return;
    if (side == coSideE::host) noteHostEnd(this, false, -1);
    // The thread that was placed is the one that goes with its connection, as a rule; another one
    // leaves the placed thread as it is rather than touch a thread that may be gone.
    if (placedOn >= 0 && threadPlaced()) keepThreadOn(-1);
    tableLockC lock;
    if (lock.table == nullptr) return;
    leaveRow(*lock.table, key, side);
    // Zelmar's thread has a row of its own only while it serves several co-simulations: down to one,
    // the row goes now, not at its next job, which may be long in coming.
    if (side == coSideE::host && hostEndCount.load(std::memory_order_relaxed) <= 1) {
        const auto self = static_cast<std::uint32_t>(::getpid());
        leaveRow(*lock.table, coLocationKey(self, self), coSideE::sharedThread);
    }
    lock.changed();
}

void coLocationC::follow() {
    if (!joined) return;
    tableC* shared = sharedTableC::instance().get();
    const std::uint32_t now = shared->changes.load(std::memory_order_acquire);
    if (looked && now == seen) return;
    int want = -1;
    {
        tableLockC lock;
        if (lock.table == nullptr) return;
        tableC& t = *lock.table;
        if (clearTheDead(t)) lock.changed();
        rowC* r = find(t, key);
        const bool full = running(t) * waitingThreadsPerCoSimulation > usableProcessors();
        if (r != nullptr && full && hasBothEnds(*r)) {
            if (!ownProcessor(r->processor)) {
                // Only the end that gives the row its processor picks it; the other end takes it,
                // or runs free when the pick is none of its own processors.
                if (r->processor < 0) {
                    r->processor = leastTaken(t);
                    lock.changed();
                }
            }
            if (ownProcessor(r->processor)) want = r->processor;
        }
        seen = t.changes.load(std::memory_order_relaxed);
        looked = true;
    }
    if (want == placedOn) return;
    keepThreadOn(want);
    placedOn = want;
    if (side == coSideE::host) noteHostEnd(this, true, want);
}

void followOnSharedThread() {
    static thread_local std::uint32_t seen = 0;
    static thread_local bool looked = false;
    static thread_local int placedOn = -1;
    static thread_local std::unique_ptr<coLocationC> ownRow;
    if (hostEndCount.load(std::memory_order_relaxed) > 1) {
        if (!ownRow) {
            const auto self = static_cast<std::uint32_t>(::getpid());
            ownRow = std::make_unique<coLocationC>(coLocationKey(self, self), coSideE::sharedThread);
        }
        ownRow->follow();
        return;
    }
    if (ownRow) {
        ownRow.reset();
        placedOn = -1;
        looked = false;
    }
    const std::uint32_t now = hostEndChanges.load(std::memory_order_acquire);
    if (looked && now == seen) return;
    seen = now;
    looked = true;
    const int want = sharedThreadProcessor.load(std::memory_order_relaxed);
    if (want == placedOn) return;
    keepThreadOn(want);
    placedOn = want;
}

int coSimulationsRunning() {
    tableLockC lock;
    if (lock.table == nullptr) return -1;
    if (clearTheDead(*lock.table)) lock.changed();
    return running(*lock.table);
}

}  // namespace vindar
