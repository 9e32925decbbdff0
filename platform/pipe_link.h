// pipeLinkC: what carries the bytes of one pipe connection, a socket or a pair of shared rings.
#pragma once

#include <memory>

#include "platform/windows.h"

namespace win32 {

// How a link call ended. `ended`: the link is over, because the peer left or our side cut it (the
// end tells which, pipeEndC::failureAfter). `broken`: the peer left the shared state in a shape no
// honest peer makes (an index out of bounds); the link has shut itself down. `timedOut`: the call's
// time ran out first (a read then took nothing; a write put what put tells); the link is as it was.
enum class linkResultE { done, ended, broken, timedOut };

// One connection between the two ends of a pipe. Calls in progress hold the link, so it lives until
// the last of them has returned, whatever another thread closes meanwhile. Any thread may call any
// operation; two calls of one kind (two reads, two writes) take turns.
class pipeLinkC {
public:
    virtual ~pipeLinkC() = default;

    // Waits until some bytes are there and answers up to max of them in got. Once the peer has left,
    // what it wrote before still comes first; then `ended`. With nothing there after milliseconds
    // (INFINITE: no limit), `timedOut` and nothing taken.
    virtual linkResultE read(void* into, DWORD max, DWORD& got, DWORD milliseconds) = 0;
    // Returns when every byte has been handed over (put == count), or ended with put telling how many;
    // `timedOut` when the peer made no room for the rest within milliseconds (INFINITE: no limit).
    virtual linkResultE write(const void* from, DWORD count, DWORD& put, DWORD milliseconds) = 0;
    // Never waits: copies up to max of the bytes that are there without taking them; available is
    // all that is there. `ended` when nothing is there and the peer has left.
    virtual linkResultE peek(void* into, DWORD max, DWORD& copied, DWORD& available) = 0;
    // Waits until the peer has read everything written on this end (done; also when the peer left,
    // taking what it did not read with it), or until our side cut the link (ended), or at most
    // milliseconds (timedOut; INFINITE: no limit).
    virtual linkResultE drain(DWORD milliseconds) = 0;
    // Wakes every call waiting on the link, which then ends, and tells the peer we left. Idempotent.
    virtual void shutDown() = 0;
    // The process at the other end, as the kernel saw it connect; 0 when it cannot tell.
    virtual DWORD peerProcessId() const = 0;
};

// The process at the other end of a connected AF_UNIX socket; 0 when the kernel cannot tell.
DWORD peerProcessOfSocket(int fd);
using pipeLinkP = std::shared_ptr<pipeLinkC>;

}  // namespace win32
