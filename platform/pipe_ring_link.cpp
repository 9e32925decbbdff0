// pipeRingLinkC: a pipe connection whose bytes flow through two rings in memory both processes map.
#include "platform/pipe_ring_link.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "platform/error_numbers.h"
#include "platform/pipe_ring_layout.h"

namespace win32 {

namespace {

namespace layout = pipeRing;

// A sleeper also wakes after this long without being told, and looks again. Only a peer that
// scribbles on the waiting counts can make a wake-up go missing; this bounds what that costs.
constexpr timespec sleepSlice = {0, 250'000'000};

// The fields live in memory another process writes too: every access is atomic. Orders are spelt
// out where they matter; seq_cst where a store must be seen before the load that follows it (the
// two-sided check between a sleeper's waiting count and the waker's index).
std::uint64_t load(std::uint64_t* field, std::memory_order order = std::memory_order_seq_cst) {
    return std::atomic_ref<std::uint64_t>(*field).load(order);
}
void store(std::uint64_t* field, std::uint64_t value) { std::atomic_ref<std::uint64_t>(*field).store(value); }
std::uint32_t load(std::uint32_t* field) { return std::atomic_ref<std::uint32_t>(*field).load(); }

// Shared (not process-private) futex calls: the word is in a mapping of two processes. A sleep
// with a deadline sleeps no longer than the time left to it; false once none is left.
bool futexWait(std::uint32_t* word, std::uint32_t expected,
               const std::optional<std::chrono::steady_clock::time_point>& until) {
    timespec slice = sleepSlice;
    if (until) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (left < std::chrono::seconds(slice.tv_sec) + std::chrono::nanoseconds(slice.tv_nsec))
            slice = {static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    }
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &slice, nullptr, 0);
    return true;
}
void futexWakeAll(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// Bumps a signal word and wakes whoever sleeps on it.
void signal(std::uint32_t* word) {
    std::atomic_ref<std::uint32_t>(*word).fetch_add(1);
    futexWakeAll(word);
}

// Copies between a ring and flat memory, in at most two parts where the ring wraps.
void copyOut(const char* ring, std::uint64_t mask, std::uint64_t from, char* into, std::size_t n) {
    const std::size_t at = static_cast<std::size_t>(from & mask);
    const std::size_t first = std::min<std::size_t>(n, mask + 1 - at);
    std::memcpy(into, ring + at, first);
    std::memcpy(into + first, ring, n - first);
}

// A write at least this long goes into the ring past the writer's cache (see streamInto). Calls of
// 4+4 ports here: from 16 KiB a message on, streaming was faster (by a tenth at 16 KiB); at 4 KiB
// and below, slower.
constexpr std::size_t streamingWriteBytes = 16 * 1024;

// Copies with stores that bypass the cache. A long message streams through the ring while the
// reader copies it out behind the writer, so with plain stores every line of the ring moves from
// one processor's cache to the other's twice a turn, and each of the writer's stores first has to
// take its line back from the reader. Streamed lines go to memory and the reader fetches them from
// there: about a third less time for a message of a few hundred kilobytes here. A short message
// is better left in the writer's cache, where the reader finds it at once.
void streamInto(char* to, const char* from, std::size_t n) {
#if defined(__x86_64__)
    while (n > 0 && (reinterpret_cast<std::uintptr_t>(to) & 15) != 0) {
        *to++ = *from++;
        --n;
    }
    for (; n >= 64; n -= 64, to += 64, from += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
    std::memcpy(to, from, n);
#else
    std::memcpy(to, from, n);
#endif
}

// Streamed stores are not ordered with the others: they must all be out before the head that
// publishes them moves.
void fenceStreamed() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

void copyIn(char* ring, std::uint64_t mask, std::uint64_t to, const char* from, std::size_t n, bool streaming) {
    const std::size_t at = static_cast<std::size_t>(to & mask);
    const std::size_t first = std::min<std::size_t>(n, mask + 1 - at);
    if (streaming) {
        streamInto(ring + at, from, first);
        streamInto(ring, from + first, n - first);
        fenceStreamed();
        return;
    }
    std::memcpy(ring + at, from, first);
    std::memcpy(ring, from + first, n - first);
}

bool validRingBytes(std::uint64_t n) {
    return n >= layout::smallestRingBytes && n <= layout::largestRingBytes && (n & (n - 1)) == 0;
}

}  // namespace

std::shared_ptr<pipeRingLinkC> pipeRingLinkC::create(int socketFd, std::uint32_t ringBytes, int& memfd,
                                                    DWORD& error) {
    memfd = -1;
    if (!validRingBytes(ringBytes)) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const std::size_t size = layout::mappingBytes(ringBytes);
    const int fd = ::memfd_create("vindar-pipe", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        error = systemErrorFromErrno(errno);
        return nullptr;
    }
    // The pages are taken now, so that touching them later never fails for want of memory; the
    // seals keep the client from shrinking the file under us, which would turn our next access into
    // a fault (SIGBUS) instead of an error.
    void* mapping = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        (::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP) ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        (mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
        error = systemErrorFromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    char* bytes = static_cast<char*>(mapping);
    std::memcpy(bytes + layout::magicAt, &layout::magic, 4);
    std::memcpy(bytes + layout::versionAt, &layout::version, 4);
    std::memcpy(bytes + layout::ringBytesAt, &ringBytes, 4);
    std::shared_ptr<pipeRingLinkC> link;
    try {
        link = std::make_shared<pipeRingLinkC>(socketFd, mapping, ringBytes, true);
    } catch (...) {
        // Only the allocation can fail here; the mapping and the descriptor are still ours.
        ::munmap(mapping, size);
        ::close(fd);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    memfd = fd;
    return link;
}

std::shared_ptr<pipeRingLinkC> pipeRingLinkC::adopt(int socketFd, int memfd, DWORD& error) {
    error = ERROR_BAD_PIPE;  // whatever does not fit the layout
    struct stat info;
    const int seals = ::fcntl(memfd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || ::fstat(memfd, &info) != 0 || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) < layout::mappingBytes(layout::smallestRingBytes) ||
        static_cast<std::uint64_t>(info.st_size) > layout::mappingBytes(layout::largestRingBytes))
        return nullptr;
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (mapping == MAP_FAILED) {
        error = systemErrorFromErrno(errno);
        return nullptr;
    }
    // The header is read once; what the server does to it later is never looked at again.
    const char* bytes = static_cast<const char*>(mapping);
    std::uint32_t magic, version, ringBytes;
    std::memcpy(&magic, bytes + layout::magicAt, 4);
    std::memcpy(&version, bytes + layout::versionAt, 4);
    std::memcpy(&ringBytes, bytes + layout::ringBytesAt, 4);
    if (magic != layout::magic || version != layout::version || !validRingBytes(ringBytes) ||
        layout::mappingBytes(ringBytes) != size) {
        ::munmap(mapping, size);
        return nullptr;
    }
    try {
        return std::make_shared<pipeRingLinkC>(socketFd, mapping, ringBytes, false);
    } catch (...) {
        // Only the allocation can fail here; the mapping is still ours.
        ::munmap(mapping, size);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
}

// May throw (the watcher thread); then the caller still owns the socket and the mapping.
pipeRingLinkC::pipeRingLinkC(int socketFd, void* mapping, std::uint32_t ringBytes, bool isServer)
    : socketFd(socketFd), mapping(mapping), ringBytes(ringBytes), mask(ringBytes - 1),
      in(viewOf(isServer ? layout::clientToServer : layout::serverToClient)),
      out(viewOf(isServer ? layout::serverToClient : layout::clientToServer)) {
    watcher = std::thread([this] { watch(); });
}

pipeRingLinkC::~pipeRingLinkC() {
    shutDown();
    watcher.join();
    ::munmap(mapping, layout::mappingBytes(ringBytes));
    ::close(socketFd);
}

pipeRingLinkC::viewC pipeRingLinkC::viewOf(int ring) const {
    char* base = static_cast<char*>(mapping);
    char* control = base + layout::controlAt(ring);
    return {base + layout::dataAt(ring, ringBytes),
            reinterpret_cast<std::uint64_t*>(control + layout::headAt),
            reinterpret_cast<std::uint64_t*>(control + layout::tailAt),
            reinterpret_cast<std::uint32_t*>(control + layout::readerWaitingAt),
            reinterpret_cast<std::uint32_t*>(control + layout::dataSignalAt),
            reinterpret_cast<std::uint32_t*>(control + layout::writerWaitingAt),
            reinterpret_cast<std::uint32_t*>(control + layout::spaceSignalAt)};
}

// The watcher thread: one poll for the whole life of the link. POLLHUP comes when the peer's socket
// is gone (closed, or its process ended however it ended) or when our own shutDown shut ours.
void pipeRingLinkC::watch() {
    pollfd hangUp = {socketFd, POLLRDHUP, 0};
    while (::poll(&hangUp, 1, -1) < 0 && errno == EINTR) {
    }
    peerGone.store(true);
    wakeOwnSleepers();
}

void pipeRingLinkC::shutDown() {
    cut.store(true);
    wakeOwnSleepers();
    ::shutdown(socketFd, SHUT_RDWR);
}

// Our sleepers wait on the data signal of the ring we read and on the space signal of the ring we
// write; the flags they look at once awake are set before this runs.
void pipeRingLinkC::wakeOwnSleepers() {
    signal(in.dataSignal);
    signal(out.spaceSignal);
}

linkResultE pipeRingLinkC::fail() {
    broken.store(true);
    shutDown();
    return linkResultE::broken;
}

// Watches within the process's wait rule, then sleeps on signal with this end's waiting count
// raised. The count is raised before the signal and then the condition are read again, and the waker
// moves its index before it reads the count (both seq_cst): so either we see its move, or it sees our
// count and bumps the signal, which makes our futex wait return at once.
// A deadline cuts only the sleep: the watch before it is as short as the wait rule makes it.
template <class Ready>
bool pipeRingLinkC::waitFor(Ready ready, std::uint32_t* waiting, std::uint32_t* signalWord, vindar::waitPlaceC& place,
                            const untilT& until) {
    bool inTime = true;
    if (!place.watch(ready)) {
        std::atomic_ref<std::uint32_t> count(*waiting);
        count.fetch_add(1);
        for (;;) {
            const std::uint32_t seen = load(signalWord);
            if (ready())
                break;
            if (!futexWait(signalWord, seen, until)) {
                inTime = false;
                break;
            }
        }
        count.fetch_sub(1);
    }
    place.ended();
    return inTime;
}

pipeRingLinkC::untilT pipeRingLinkC::untilAfter(DWORD milliseconds) {
    if (milliseconds == INFINITE)
        return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

bool pipeRingLinkC::peerMayStillWrite() const { return !peerGone.load() && !cut.load(); }

// Tells the writer how far we have read, and wakes it when it sleeps (for room, or in a drain).
void pipeRingLinkC::showTail() {
    store(in.tail, inTail);
    inTailShown = inTail;
    if (load(in.writerWaiting) != 0)
        signal(in.spaceSignal);
}

linkResultE pipeRingLinkC::read(void* into, DWORD max, DWORD& got, DWORD milliseconds) {
    got = 0;
    // Fixed before the lock is taken: a wait for another reader counts against the time too.
    const untilT until = untilAfter(milliseconds);
    std::lock_guard guard(readLock);
    if (broken.load())
        return linkResultE::broken;
    while (inHeadSeen == inTail) {
        if (cut.load())
            return linkResultE::ended;
        const std::uint64_t head = load(in.head);
        if (head - inTail > ringBytes)
            return fail();
        if (head != inTail) {
            inHeadSeen = head;
            break;
        }
        // The peer publishes its last bytes before it leaves, so once it is gone one more look
        // decides.
        if (peerGone.load()) {
            if (load(in.head) == inTail)
                return linkResultE::ended;
            continue;
        }
        if (!waitFor([&] { return load(in.head) != inTail || !peerMayStillWrite(); }, in.readerWaiting,
                     in.dataSignal, readPlace, until))
            return linkResultE::timedOut;
    }
    const std::uint64_t n = std::min<std::uint64_t>(max, inHeadSeen - inTail);
    copyOut(in.data, mask, inTail, static_cast<char*>(into), static_cast<std::size_t>(n));
    inTail += n;
    got = static_cast<DWORD>(n);
    // A message is read in many small reads; the tail is shown once all that was seen has been
    // read (the writer's drain waits for exactly that), or when half a ring has been read since it
    // was last shown, so that a writer waiting for room streams on.
    if (inTail == inHeadSeen || inTail - inTailShown >= ringBytes / 2)
        showTail();
    return linkResultE::done;
}

linkResultE pipeRingLinkC::peek(void* into, DWORD max, DWORD& copied, DWORD& available) {
    copied = 0;
    available = 0;
    std::lock_guard guard(readLock);
    if (broken.load())
        return linkResultE::broken;
    if (cut.load())
        return linkResultE::ended;
    const bool gone = peerGone.load();
    const std::uint64_t head = load(in.head);
    if (head - inTail > ringBytes)
        return fail();
    inHeadSeen = head;
    const std::uint64_t there = head - inTail;
    if (there == 0 && gone)
        return linkResultE::ended;
    const std::uint64_t n = std::min<std::uint64_t>(max, there);
    if (n > 0)
        copyOut(in.data, mask, inTail, static_cast<char*>(into), static_cast<std::size_t>(n));
    copied = static_cast<DWORD>(n);
    available = static_cast<DWORD>(there);
    return linkResultE::done;
}

linkResultE pipeRingLinkC::write(const void* from, DWORD count, DWORD& put, DWORD milliseconds) {
    put = 0;
    const char* next = static_cast<const char*>(from);
    const untilT until = untilAfter(milliseconds);
    std::lock_guard guard(writeLock);
    while (put < count) {
        if (broken.load())
            return linkResultE::broken;
        if (!peerMayStillWrite())
            return linkResultE::ended;
        if (outHead - outTailSeen == ringBytes) {
            const std::uint64_t tail = load(out.tail);
            if (outHead - tail > ringBytes)
                return fail();
            outTailSeen = tail;
            if (outHead - tail == ringBytes) {
                if (!waitFor([&] { return load(out.tail) != tail || !peerMayStillWrite(); }, out.writerWaiting,
                             out.spaceSignal, writePlace, until))
                    return linkResultE::timedOut;
                continue;
            }
        }
        const std::uint64_t room = ringBytes - (outHead - outTailSeen);
        const std::uint64_t n = std::min<std::uint64_t>(room, count - put);
        copyIn(out.data, mask, outHead, next + put, static_cast<std::size_t>(n), count >= streamingWriteBytes);
        outHead += n;
        put += static_cast<DWORD>(n);
        // The head's store releases the bytes copied above to the reader.
        store(out.head, outHead);
        if (load(out.readerWaiting) != 0)
            signal(out.dataSignal);
    }
    return linkResultE::done;
}

linkResultE pipeRingLinkC::drain(DWORD milliseconds) {
    const untilT until = untilAfter(milliseconds);
    std::lock_guard guard(writeLock);
    for (;;) {
        if (broken.load())
            return linkResultE::broken;
        if (cut.load())
            return linkResultE::ended;
        const std::uint64_t tail = load(out.tail);
        if (outHead - tail > ringBytes)
            return fail();
        outTailSeen = tail;
        // A peer that has gone took what it did not read with it.
        if (tail == outHead || peerGone.load())
            return linkResultE::done;
        if (!waitFor([&] { return load(out.tail) != tail || !peerMayStillWrite(); }, out.writerWaiting,
                     out.spaceSignal, drainPlace, until))
            return linkResultE::timedOut;
    }
}

}  // namespace win32
