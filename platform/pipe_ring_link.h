// pipeRingLinkC: a pipe connection whose bytes flow through two rings in memory both processes map.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/pipe_link.h"
#include "platform/wait_policy.h"

namespace win32 {

// The server makes the mapping (a sealed memfd, pipe_ring_layout.h) and hands it to its client over
// the rendezvous socket; from then on the socket carries no byte, it only tells each end that the
// other has gone: a watcher thread per end sleeps in poll on it and, when it hangs up (the peer
// closed, disconnected or died in any way), marks the peer gone and wakes this end's sleepers.
//
// A waiting call watches the ring as the process's wait rule allows (wait_policy.h) and then sleeps
// on the ring's futex word; the other end wakes it only when its waiting count says a thread sleeps,
// so a round trip between two ends that are awake makes no system call.
//
// The peer may be hostile and scribble on the mapping: every index it stores is checked before use
// (0 <= head - tail <= ring size), positions are taken modulo this end's own copy of the ring size,
// and lengths never exceed it, so no access leaves the rings. A check that fails ends the link as
// `broken`. This end never reads back an index it owns; it keeps its own copy.
class pipeRingLinkC : public pipeLinkC {
public:
    // The server end: a fresh mapping of rings of ringBytes each (a power of two within the layout's
    // range). On success memfd is the mapping's descriptor, for the caller to send and then close.
    // Takes ownership of socketFd on success only; null with error set otherwise.
    static std::shared_ptr<pipeRingLinkC> create(int socketFd, std::uint32_t ringBytes, int& memfd, DWORD& error);
    // The client end, on the mapping the server sent: checked to be a sealed memfd (it cannot shrink
    // under us) whose size and header agree. Takes ownership of socketFd on success only; memfd
    // stays the caller's.
    static std::shared_ptr<pipeRingLinkC> adopt(int socketFd, int memfd, DWORD& error);

    ~pipeRingLinkC() override;
    pipeRingLinkC(const pipeRingLinkC&) = delete;
    pipeRingLinkC& operator=(const pipeRingLinkC&) = delete;

    linkResultE read(void* into, DWORD max, DWORD& got, DWORD milliseconds) override;
    linkResultE write(const void* from, DWORD count, DWORD& put, DWORD milliseconds) override;
    linkResultE peek(void* into, DWORD max, DWORD& copied, DWORD& available) override;
    linkResultE drain(DWORD milliseconds) override;
    void shutDown() override;
    DWORD peerProcessId() const override { return peerProcessOfSocket(socketFd); }

    // Use the constructor through create and adopt only (public for make_shared).
    pipeRingLinkC(int socketFd, void* mapping, std::uint32_t ringBytes, bool isServer);

private:
    // One ring seen from this end: the addresses of its fields in the mapping.
    struct viewC {
        char* data;
        std::uint64_t* head;
        std::uint64_t* tail;
        std::uint32_t* readerWaiting;
        std::uint32_t* dataSignal;
        std::uint32_t* writerWaiting;
        std::uint32_t* spaceSignal;
    };
    viewC viewOf(int ring) const;

    // until: when a call stops waiting (none: never); false when it came first.
    using untilT = std::optional<std::chrono::steady_clock::time_point>;
    static untilT untilAfter(DWORD milliseconds);
    template <class Ready>
    bool waitFor(Ready ready, std::uint32_t* waiting, std::uint32_t* signal, vindar::waitPlaceC& place,
                 const untilT& until = std::nullopt);
    void wakeOwnSleepers();
    linkResultE fail();
    bool peerMayStillWrite() const;
    void showTail();
    void watch();

    const int socketFd;
    void* const mapping;
    const std::uint32_t ringBytes;  // this end's own copy: never read back from the mapping
    const std::uint64_t mask;
    viewC in, out;

    // Reading side (under readLock): bytes taken so far, the last head seen, the last tail stored.
    std::mutex readLock;
    std::uint64_t inTail = 0;
    std::uint64_t inHeadSeen = 0;
    std::uint64_t inTailShown = 0;
    vindar::waitPlaceC readPlace;

    // Writing side (under writeLock, which drain takes too): bytes put so far, the last tail seen.
    std::mutex writeLock;
    std::uint64_t outHead = 0;
    std::uint64_t outTailSeen = 0;
    vindar::waitPlaceC writePlace;
    vindar::waitPlaceC drainPlace;

    std::atomic<bool> cut{false};       // our side shut the link
    std::atomic<bool> peerGone{false};  // the socket hung up
    std::atomic<bool> broken{false};    // the peer broke the rings
    std::thread watcher;
};

}  // namespace win32
