// callWatchC: ends a call that gets no reply in time, so that a hung host cannot hang the simulation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tresso::binding {

// The simulator's thread arms the watch before it waits for a call's reply and disarms it after. If
// the reply does not come within the limit, the watch's own thread runs expire, which closes the
// connection: the read that waits on it fails at once, and disarm then says the call ran out of time.
// expire runs under the watch's lock, so disarm returns only once it is over; no two closes meet.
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
    void watch();

    std::function<void()> expire;
    std::mutex lock;
    std::condition_variable wake;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool expired = false;
    bool quit = false;
    std::thread worker;  // started at the first arm: a binding without a time limit has none
};

}  // namespace tresso::binding
