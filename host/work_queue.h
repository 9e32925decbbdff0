// work_queue.h: what the host thread waits for: thread callbacks queued by any thread, work handed
// over by the embedding program, and the requests to interrupt or stop.
#ifndef ZELMAR_HOST_WORK_QUEUE_H
#define ZELMAR_HOST_WORK_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "zelmar.h"

namespace zelmar {

// One per process, never destroyed: other threads may call ztCallbackAdd at any moment, even while a
// host starts or stops or after the last one ended, and must always meet a live lock. Every member is
// guarded by the one mutex; the host thread sleeps on the one condition.
class workQueueC {
public:
    using clockT = std::chrono::steady_clock;
    using callbackT = std::pair<ztCallback, void*>;
    // Work handed over by the embedding program: called with true to run it, false to tell it that it
    // never will (the host stopped first).
    using taskT = std::function<void(bool run)>;

    static workQueueC& instance();

    // Any thread. False when no host accepts callbacks (none runs, or it is stopping).
    bool addCallback(ztCallback callback, void* data);
    // Any thread. False when no host runs; the task is then not taken.
    bool post(taskT task);
    // Ends the pause or busy that runs now, or else the next one to start.
    void requestInterrupt();
    // Also ends every pause and busy: a pause must not hold the stop up forever.
    void requestStop();

    // Host thread: start and end of a host's life.
    void open();
    // Stops accepting callbacks and work; answers the work never run (to be failed by the caller).
    std::deque<taskT> close();

    enum class wakeT { callbacks, task, stop };
    // Host thread, while idle: waits for the next thing to do. Callbacks come first, except right
    // after a run of them while work waits: then the work has its turn. A stop comes before both:
    // the stop sequence runs the callbacks queued by then, once.
    wakeT waitIdle(std::deque<callbackT>& callbacks, taskT& task);
    // Host thread, inside pause: waits for callbacks until the deadline or an interrupt. Answers
    // false when interrupted.
    bool waitCallbacks(clockT::time_point deadline, std::deque<callbackT>& callbacks);
    // Host thread, inside busy: waits until the deadline or an interrupt, serving nothing. Answers
    // false when interrupted.
    bool waitInterrupt(clockT::time_point deadline);
    // Host thread: takes whatever callbacks are queued, without waiting.
    void takeCallbacks(std::deque<callbackT>& callbacks);
    bool stopRequested();

private:
    bool consumeInterrupt();  // lock held
    // Waits on wake until ready() holds or the deadline (time_point::max() for none) has come.
    template <class Ready>
    void waitUntil(std::unique_lock<std::mutex>& guard, clockT::time_point deadline, Ready ready);

    std::mutex lock;
    std::condition_variable wake;
    std::deque<callbackT> callbacks;
    std::deque<taskT> tasks;
    bool accepting = false;
    bool interrupted = false;
    // Changed under the lock; atomic so that stopRequested, asked before every call a module makes
    // by name, needs no lock.
    std::atomic<bool> stopping{false};
    bool callbacksLast = false;  // the last wake of waitIdle ran callbacks
};

}  // namespace zelmar

#endif
