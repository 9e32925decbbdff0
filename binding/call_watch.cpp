// callWatchC: ends a call that gets no reply in time, so that a hung host cannot hang the simulation.
#include "binding/call_watch.h"

#include <utility>

namespace tresso::binding {

callWatchC::callWatchC(std::function<void()> expire) : expire(std::move(expire)) {}

callWatchC::~callWatchC() {
    {
        std::lock_guard<std::mutex> held(lock);
        quit = true;
    }
    wake.notify_one();
    if (worker.joinable())
        worker.join();
}

void callWatchC::arm(std::chrono::milliseconds limit) {
    {
        std::lock_guard<std::mutex> held(lock);
        deadline = std::chrono::steady_clock::now() + limit;
        expired = false;
        if (!worker.joinable())
            worker = std::thread([this] { watch(); });
    }
    wake.notify_one();
}

bool callWatchC::disarm() {
    std::lock_guard<std::mutex> held(lock);
    deadline.reset();
    return std::exchange(expired, false);
}

void callWatchC::watch() {
    std::unique_lock<std::mutex> held(lock);
    while (!quit) {
        if (!deadline) {
            wake.wait(held);
        } else if (wake.wait_until(held, *deadline) == std::cv_status::timeout && deadline &&
                   std::chrono::steady_clock::now() >= *deadline) {
            deadline.reset();
            expired = true;
            expire();
        }
    }
}

}  // namespace tresso::binding
