// callWatchC: ends a call that gets no reply in time, so that a hung host cannot hang the simulation.
#include "binding/call_watch.h"

#include <condition_variable>
#include <optional>
#include <utility>

#include "sync/critical_section.h"

namespace tresso::binding {

using vindar::criticalSectionC;
using vindar::lockHoldC;

struct callWatchC::stateC {
    explicit stateC(std::function<void()> expire) : expire(std::move(expire)) {}

    void arm(std::chrono::milliseconds limit) EXCLUDES(lock) {
        {
            const lockHoldC held(lock);
            deadline = std::chrono::steady_clock::now() + limit;
            expired = false;
        }
        wake.notify_one();
    }

    bool disarm() EXCLUDES(lock) {
        const lockHoldC held(lock);
        deadline.reset();
        return std::exchange(expired, false);
    }

    void quitWatching() EXCLUDES(lock) {
        {
            const lockHoldC held(lock);
            quit = true;
        }
        wake.notify_one();
    }

    // The watch's thread, until quitWatching. It holds the lock but while it waits.
    void watch() EXCLUDES(lock) {
        const lockHoldC held(lock);
        while (!quit) {
            if (!deadline) {
                wake.wait(lock);
            } else if (wake.wait_until(lock, *deadline) == std::cv_status::timeout && deadline &&
                       std::chrono::steady_clock::now() >= *deadline) {
                deadline.reset();
                expired = true;
                expire();
            }
        }
    }

    const std::function<void()> expire;
    criticalSectionC lock;
    // Waits on lock, held once: a critical section is recursive, and the wait leaves it only once.
    std::condition_variable_any wake;
    std::optional<std::chrono::steady_clock::time_point> deadline GUARDED_BY(lock);
    bool expired GUARDED_BY(lock) = false;
    bool quit GUARDED_BY(lock) = false;
};

callWatchC::callWatchC(std::function<void()> expire) : state(std::make_unique<stateC>(std::move(expire))) {}

callWatchC::~callWatchC() {
    state->quitWatching();
    if (worker.joinable())
        worker.join();
}

void callWatchC::arm(std::chrono::milliseconds limit) {
    state->arm(limit);
    if (!worker.joinable())
        worker = std::thread([this] { state->watch(); });
}

bool callWatchC::disarm() { return state->disarm(); }

}  // namespace tresso::binding
