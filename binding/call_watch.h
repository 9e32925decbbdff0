// callWatchC: ends a call that gets no reply in time, so that a hung host cannot hang the simulation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tresso::binding {

// The simulator's thread arms the watch before it waits for a call's reply and disarms it after. If
// the reply does not come within the limit, the watch's own thread runs expire, which closes the
// connection: the read that waits on it fails at once, and disarm then says the call ran out of time.
// expire runs under the watch's lock, so disarm returns only once it is over; no two closes meet.
//
// Threads: the simulator's thread makes, arms, disarms and destroys it; the watch's thread waits for
// the deadline. What they share is in stateC (call_watch.cpp), guarded by its lock and annotated, so
// that the header a user's project includes needs none of the server's headers.
class callWatchC {
public:
    explicit callWatchC(std::function<void()> expire);
    ~callWatchC();
    callWatchC(const callWatchC&) = delete;
    callWatchC& operator=(const callWatchC&) = delete;

    void arm(std::chrono::milliseconds limit);
    // True when the call ran out of time, whatever its read then did.
    bool disarm();

private:
    struct stateC;
    const std::unique_ptr<stateC> state;
    // Started at the first arm (a binding without a time limit has none) and joined by the
    // destructor: both on the simulator's thread, the only one that touches it.
    std::thread worker;
};

}  // namespace tresso::binding
