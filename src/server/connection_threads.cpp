// connection_threads.cpp: connectionThreadsC, the socket connection threads that may still be running.
#include "server/connection_threads.h"

#include <algorithm>
#include <utility>

#include "transport/thread_wrappers.h"

namespace vindar {

namespace {

bool hasEnded(win32::HANDLE thread) { return win32::WaitForSingleObject(thread, 0) != win32::WAIT_TIMEOUT; }

}  // namespace

connectionThreadsC::~connectionThreadsC() {
    for (win32::HANDLE thread : threads) closeThreadHandle(thread);
}

void connectionThreadsC::releaseEnded() {
    auto ended = std::stable_partition(threads.begin(), threads.end(),
                                       [](win32::HANDLE thread) { return !hasEnded(thread); });
    for (auto it = ended; it != threads.end(); ++it) closeThreadHandle(*it);
    threads.erase(ended, threads.end());
}

void connectionThreadsC::add(win32::HANDLE thread) {
    const lockHoldC held(lock);
    releaseEnded();
    try {
        threads.push_back(thread);
    } catch (...) {
        // Without room to keep it the thread simply goes unwatched, as every connection thread
        // would if nobody waited at exit.
        closeThreadHandle(thread);
    }
}

bool connectionThreadsC::waitAll(win32::DWORD boundMs) {
    std::vector<win32::HANDLE> waiting;
    {
        const lockHoldC held(lock);
        waiting.swap(threads);
    }
    // One bound for all of them: each wait gets what the earlier ones left.
    const win32::clock_t start = win32::clock();
    std::vector<win32::HANDLE> left;
    for (win32::HANDLE thread : waiting) {
        const win32::clock_t spent = win32::clock() - start;
        const win32::DWORD wait =
            spent < static_cast<win32::clock_t>(boundMs) ? boundMs - static_cast<win32::DWORD>(spent) : 0;
        if (win32::WaitForSingleObject(thread, wait) == win32::WAIT_TIMEOUT) {
            left.push_back(thread);
        } else {
            closeThreadHandle(thread);
        }
    }
    const lockHoldC held(lock);
    threads.insert(threads.end(), left.begin(), left.end());
    return left.empty();
}

std::size_t connectionThreadsC::running() {
    const lockHoldC held(lock);
    releaseEnded();
    return threads.size();
}

}  // namespace vindar
