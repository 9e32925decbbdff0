// work_queue.cpp: what the host thread waits for.
#include "host/work_queue.h"

namespace zelmar {

// Hands callbacks and tasks from other threads to the host thread through one mutex and one
// condition variable. Producers change the state under the lock, then wake the waiter, whose
// predicate decides whether the change concerns it. open must come before a run and close ends it;
// between them waitIdle serves the idle host, while the two timed waits serve code that is already
// running.
workQueueC& workQueueC::instance() {
    // Never deleted, so threads still running while the process exits do not meet a destroyed
    // mutex.
    static workQueueC* queue = new workQueueC;
    return *queue;
}

bool workQueueC::addCallback(ztCallback callback, void* data) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!accepting) return false;
        callbacks.emplace_back(callback, data);
    }
    wake.notify_all();
    return true;
}

bool workQueueC::post(taskT task) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Tasks are refused as soon as a stop is requested, whereas callbacks are taken until
        // close.
        if (!accepting || stopping) return false;
        tasks.push_back(std::move(task));
    }
    wake.notify_all();
    return true;
}

void workQueueC::requestInterrupt() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // The flag stays set when nobody is waiting, so the next timed wait ends at once. waitIdle
        // ignores it.
        interrupted = true;
    }
    wake.notify_all();
}

void workQueueC::requestStop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
}

void workQueueC::open() {
    std::lock_guard<std::mutex> guard(lock);
    callbacks.clear();
    tasks.clear();
    accepting = true;
    interrupted = false;
    stopping = false;
    callbacksLast = false;
}

// Returns the tasks that never ran, so the caller can settle them. Refusing and emptying under one
// lock means no task can slip in between. Callbacks stay queued for takeCallbacks.
std::deque<workQueueC::taskT> workQueueC::close() {
    std::lock_guard<std::mutex> guard(lock);
    accepting = false;
    stopping = true;
    return std::exchange(tasks, {});
}

template <class Ready>
void workQueueC::waitUntil(std::unique_lock<std::mutex>& guard, clockT::time_point deadline, Ready ready) {
    if (deadline == clockT::time_point::max()) {
        wake.wait(guard, ready);
    } else if (clockT::now() < deadline) {
        // A deadline already passed (pause(0), busy(0)) only looks: a condition wait until then
        // still sleeps in the kernel for the timer's slack.
        wake.wait_until(guard, deadline, ready);
    }
}

workQueueC::wakeT workQueueC::waitIdle(std::deque<callbackT>& out, taskT& task) {
    std::unique_lock<std::mutex> guard(lock);
    wake.wait(guard, [this] { return !callbacks.empty() || !tasks.empty() || stopping; });
    // Callbacks come first, but not twice in a row while work waits: a server whose simulators never
    // pause asks for its next run from inside the run that ends, and a command typed at the console
    // would otherwise wait for as long as they call.
    // A stop goes before them: a server whose simulators call back to back asks for its next run
    // while the last one ends, and the host would go on serving them instead of stopping. The stop
    // sequence still runs, once, the callbacks queued by then.
    if (stopping) return wakeT::stop;
    const bool tasksTurn = callbacksLast && !tasks.empty();
    if (!callbacks.empty() && !tasksTurn) {
        out = std::exchange(callbacks, {});
        callbacksLast = true;
        return wakeT::callbacks;
    }
    callbacksLast = false;
    task = std::move(tasks.front());
    tasks.pop_front();
    return wakeT::task;
}

// False means an interrupt or stop ended the wait, true that callbacks came or the deadline
// passed. out can hold callbacks in either case, so it needs serving even on false.
bool workQueueC::waitCallbacks(clockT::time_point deadline, std::deque<callbackT>& out) {
    std::unique_lock<std::mutex> guard(lock);
    auto ready = [this] { return !callbacks.empty() || interrupted || stopping; };
    waitUntil(guard, deadline, ready);
    out = std::exchange(callbacks, {});
    return !consumeInterrupt();
}

bool workQueueC::waitInterrupt(clockT::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    // Callbacks are not part of this condition: one that arrives wakes the thread, which goes back
    // to sleep and leaves it queued.
    auto ready = [this] { return interrupted || stopping; };
    waitUntil(guard, deadline, ready);
    return !consumeInterrupt();
}

// The caller must hold the lock.
bool workQueueC::consumeInterrupt() {
    // An interrupt ends one wait; a stop ends every wait from then on.
    bool ends = interrupted || stopping;
    interrupted = false;
    return ends;
}

void workQueueC::takeCallbacks(std::deque<callbackT>& out) {
    std::lock_guard<std::mutex> guard(lock);
    out = std::exchange(callbacks, {});
}

bool workQueueC::stopRequested() { return stopping.load(std::memory_order_acquire); }

}  // namespace zelmar
