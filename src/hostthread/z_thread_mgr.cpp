// z_thread_mgr.cpp: zThreadMgrC, the job queue, the manager thread and the callback run on Zelmar's thread.
#include "hostthread/z_thread_mgr.h"

#include <chrono>
#include <string>

#include "platform/co_location.h"
#include "zelmar.h"

namespace vindar {

namespace {

const char* const shutdownText = "zThreadMgrC::runInZ: shutdown in progress";


// The module's manager: set by its constructor, given back to the one before by its destructor.
// Written on Zelmar's thread while no server runs; read by the threads of a server, which the
// manager outlives.
std::atomic<zThreadMgrC*> currentManager{nullptr};
// Callback runs on Zelmar's thread that may be looking at a manager now. A manager that goes waits
// for them to leave, so that a run which began before its end never touches it after.
std::atomic<int> runsInside{0};

}  // namespace

zThreadMgrC::zThreadMgrC() : zThreadMgrC(settingsC{}) {}

zThreadMgrC::zThreadMgrC(const settingsC& settings) : settings(settings), previous(currentManager.load()) {
    reset();
    currentManager.store(this);
}

zThreadMgrC::~zThreadMgrC() {
    // Withdrawn first: a run that begins from now on leaves this manager alone.
    currentManager.store(previous);
    if (state == stateE::started) {
        try {
            shutdownThis();
        } catch (...) {
            // A gate that failed: the manager goes anyway.
        }
    }
    // A run that began before is finishing its job (a shutdown does not wait for it); in the module
    // none can, since the manager goes on Zelmar's thread itself.
    while (runsInside.load() > 0) win32::Sleep(1);
}

zThreadMgrC* zThreadMgrC::current() { return currentManager.load(); }

void zThreadMgrC::start() {
    zThreadMgrC* manager = current();
    if (manager == nullptr) throw std::string("zThreadMgrC::start: could not start Zelmar manager thread");
    manager->startThis();
}

void zThreadMgrC::shutdown() {
    zThreadMgrC* manager = current();
    if (manager == nullptr) throw std::string("zThreadMgrC::shutdown: not started");
    manager->shutdownThis();
}

void zThreadMgrC::runInZ(jobFunctionT function, void* argument, waitPlaceC* place) {
    zThreadMgrC* manager = current();
    if (manager == nullptr) throw std::string("zThreadMgrC::runInZ: not started");
    manager->runThis(function, argument, place);
}

void zThreadMgrC::expectJob() {
    if (zThreadMgrC* manager = current()) manager->expectThis();
}

void zThreadMgrC::endRunAfterJob() {
    if (zThreadMgrC* manager = current()) manager->runEndAsked = true;
}

std::size_t zThreadMgrC::queuedJobs() {
    zThreadMgrC* manager = current();
    if (manager == nullptr) return 0;
    const lockHoldC hold(manager->managerLock);
    return manager->jobQueue.size();
}

void zThreadMgrC::reset() {
    const lockHoldC hold(managerLock);
    workGate.close();
    managerWake.close();
    // The handle is the manager thread's: the next one registers its own.
    callbackClient = nullptr;
    // Both run gates open: a callback run that arrives before the manager thread has asked for one
    // (a late request of an earlier cycle) sees them open and does nothing.
    runStartedGate.open(goOn);
    runDoneGate.open(goOn);
    ++runCycle;
    shutdownFlag = false;
}

void zThreadMgrC::startThis() {
    if (state == stateE::started) {
        throw std::string("zThreadMgrC::start: already started");
    }
    reset();
    // The manager's thread is its own business: started, waited for and released here with the
    // platform's calls, so that this layer needs nothing of the channels'.
    win32::DWORD id = 0;
    win32::HANDLE handle = win32::CreateThread(nullptr, 0, managerThread, this, 0, &id);
    if (handle == nullptr) {
        throw std::string("zThreadMgrC::start: could not start Zelmar manager thread");
    }
    managerHandle = handle;
    managerId = id;
    state = stateE::started;
}

void zThreadMgrC::shutdownThis() {
    if (state != stateE::started) {
        throw std::string("zThreadMgrC::shutdown: not started");
    }
    {
        const lockHoldC hold(managerLock);
        shutdownFlag = true;
        workGate.open(shuttingDown);
        runStartedGate.open(shuttingDown);
        runDoneGate.open(shuttingDown);
        managerWake.open(shuttingDown);
        // A job that a callback run has already taken is no longer here: it runs to its end and its
        // submitter returns normally. The others never run.
        while (!jobQueue.empty()) {
            jobRecord* job = jobQueue.front();
            jobQueue.pop_front();
            job->doneGate.open(shuttingDown);
        }
    }
    win32::WaitForSingleObject(managerHandle, win32::INFINITE);
    // Each start makes a new thread; its handle is of no use once the thread has ended.
    win32::CloseHandle(managerHandle);
    managerHandle = nullptr;
    managerId = 0;
    state = stateE::shutDown;
}

void zThreadMgrC::runThis(jobFunctionT function, void* argument, waitPlaceC* place) {
    jobRecord job{function, argument, {}, nullptr};
    bool wake = false;
    bool request = false;
    ztClient client = nullptr;
    {
        const lockHoldC hold(managerLock);
        if (shutdownFlag) {
            throw std::string(shutdownText);
        }
        if (state != stateE::started) {
            throw std::string("zThreadMgrC::runInZ: not started");
        }
        if (place != nullptr) place->behind(static_cast<std::uint32_t>(jobQueue.size()));
        jobQueue.push_back(&job);
        // Opened under the lock, so that the gate is open exactly while the queue holds a job; the
        // sleeper (Zelmar's thread between two jobs) is woken after the lock is gone, since the
        // first thing it does is take that lock.
        wake = workGate.openQuietly(goOn);
        // An open runDoneGate says that no run serves this cycle and none has been asked for.
        if (runDoneGate.isopen()) {
            client = beginCycle();
            request = client != nullptr;
        }
    }
    if (wake) workGate.wakeSleepers();
    if (request) requestRun(client);
    // No time-out: the job may run as long as the Zelmar function takes. Once a shutdown begins, a
    // job still queued is released with shuttingDown, and one already taken ends with its run.
    // While it watches, it wakes the submitters that sleep, which Zelmar's thread would otherwise
    // have to wake between two jobs.
    const gateValueE outcome = job.doneGate.wait(place, &doneWakes);
    switch (outcome) {
    case goOn:
        return;
    case shuttingDown:
        throw std::string(shutdownText);
    default:
        throw std::string("zThreadMgrC::runInZ: job ended by an exception");
    }
}

void zThreadMgrC::expectThis() {
    if (state != stateE::started) return;
    ztClient client = nullptr;
    {
        const lockHoldC hold(managerLock);
        if (shutdownFlag || !runDoneGate.isopen()) return;
        client = beginCycle();
    }
    if (client != nullptr) requestRun(client);
}

ztClient zThreadMgrC::beginCycle() {
    ++runCycle;
    runStartedGate.close();
    runDoneGate.close();
    requestedAt = callbackClient != nullptr ? std::chrono::steady_clock::now()
                                            : std::chrono::steady_clock::time_point::min();
    return callbackClient;
}

void zThreadMgrC::requestRun(ztClient client) {
    // The answer is of no use: a request refused (no host accepts callbacks just now) or lost is
    // repeated by the manager thread once addWait has passed without a run.
    ztCallbackAdd(client, hostCallback, this);
}

win32::DWORD WINAPI zThreadMgrC::managerThread(win32::LPVOID manager) {
    static_cast<zThreadMgrC*>(manager)->managerLoop();
    return 0;
}

void zThreadMgrC::managerLoop() {
    using clockT = std::chrono::steady_clock;
    try {
        ztClient client = ztCallbackRegisterClient();
        {
            const lockHoldC hold(managerLock);
            callbackClient = client;
        }
        // The thread looks at the request of the cycle in progress once per addWait, or at the
        // moment it falls due. It sleeps on managerWake with a time-out rather than on the run
        // gates, so that neither a submitter nor Zelmar's thread has ever to wake it.
        for (;;) {
            bool repeat = false;
            clockT::duration sleep = std::chrono::milliseconds(settings.addWaitMs);
            {
                const lockHoldC hold(managerLock);
                if (shutdownFlag) {
                    return;
                }
                // Both run gates closed: a run was asked for and none has begun yet.
                if (!runStartedGate.isopen() && !runDoneGate.isopen()) {
                    const clockT::time_point now = clockT::now();
                    const clockT::duration age =
                        requestedAt == clockT::time_point::min() ? sleep : now - requestedAt;
                    if (age >= sleep) {
                        repeat = true;
                        requestedAt = now;
                    } else {
                        sleep -= age;
                    }
                }
            }
            if (repeat) requestRun(client);
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(sleep).count();
            if (managerWake.waitFor(static_cast<win32::DWORD>(ms)) != gateC::timedOut) {
                return;
            }
        }
    } catch (const std::string&) {
        // Only a failing gate gets here. Queued submitters are released by the next shutdown.
    }
}

void zThreadMgrC::hostCallback(void* manager) {
    // A request made by a manager that has gone since is not served: only the module's current
    // manager makes requests that are still awaited.
    // Counted out however the run ends: a job that unwinds takes its exception on to Zelmar.
    struct insideC {
        insideC() { runsInside.fetch_add(1); }
        ~insideC() { runsInside.fetch_sub(1); }
        insideC(const insideC&) = delete;
        insideC& operator=(const insideC&) = delete;
    } inside;
    if (manager != nullptr && manager == current()) static_cast<zThreadMgrC*>(manager)->serveRun();
    // Back to the host: once its co-simulations are gone, Zelmar's thread runs on every processor of
    // the process again, and so do the programs it starts.
    followOnSharedThread();
}

void zThreadMgrC::serveRun() {
    std::uint64_t cycle = 0;
    {
        const lockHoldC hold(managerLock);
        // A run the current cycle did not ask for: a repeated request, or a late one from an earlier
        // cycle. Only beginCycle closes the run gates, at the start of a cycle.
        if (shutdownFlag || runStartedGate.isopen() || runDoneGate.isopen()) {
            return;
        }
        cycle = runCycle;
        // Opened before the lock goes, so that no reset can come between the check and the open.
        runStartedGate.open(goOn);
    }
    const win32::clock_t runStart = win32::clock();
    runEndAsked = false;  // a job run outside any run (in place) asked it of no run

    // However this run ends, a job still queued must get a run, and a job taken from the queue has
    // a submitter waiting for its doneGate. A job must not unwind, but if one does (its exception
    // goes on to Zelmar), neither may be left waiting for good. The end and its check of the queue
    // are one hold of the lock: a submitter that queues after it sees runDoneGate open and asks
    // for a run itself, one that queued before is served by the run asked for here.
    struct runEnd {
        zThreadMgrC& manager;
        std::uint64_t cycle;
        ~runEnd() { manager.endRun(cycle); }
    } endOfRun{*this, cycle};
    struct jobEnd {
        jobRecord* job;
        ~jobEnd() {
            if (job != nullptr) {
                job->doneGate.open(jobUnwound);
            }
        }
    };

    // A run asked for by its submitter finds the job queued and the gate open. One asked for ahead
    // of its job (expectJob) watches for it: it comes once its connection has read the call,
    // usually soon after Zelmar's thread woke, and a sleep here would cost the very wake-up that
    // the early request saved.
    if (workGate.waitFor(settings.pollWaitMs, &nextJob) != goOn) {
        return;
    }
    for (;;) {
        jobRecord* job = nullptr;
        {
            const lockHoldC hold(managerLock);
            if (jobQueue.empty()) {
                return;  // a shutdown emptied the queue meanwhile
            }
            if (runCycle != cycle) {
                return;  // a restart came while this run waited; the new cycle serves the queue
            }
            job = jobQueue.front();
            jobQueue.pop_front();
            if (jobQueue.empty()) {
                workGate.close();
            }
        }
        {
            jobEnd unwinding{job};
            job->function(job->argument);
            unwinding.job = nullptr;
        }
        // Releases the submitter, which may destroy the record as soon as the open is made: the word
        // to wake it by is taken first. A submitter that sleeps is woken by one that spins, if one
        // does, so that Zelmar's thread goes on to the next job at once.
        void* const doneWord = job->doneGate.sleepWord();
        if (job->doneGate.openQuietly(goOn) && !doneWakes.hand(doneWord)) gateC::wakeSleepersOf(doneWord);

        // The budget is wall time (clock keeps its Windows meaning): under continuous load the run
        // hands control back to Zelmar at the first job end after runBudget seconds.
        const double elapsed = static_cast<double>(win32::clock() - runStart) * 0.001;
        if (elapsed > settings.runBudgetSeconds || runEndAsked.exchange(false)) {
            return;
        }
        if (workGate.waitFor(settings.pollWaitMs, &nextJob) != goOn) {
            return;
        }
    }
}

void zThreadMgrC::endRun(std::uint64_t cycle) {
    ztClient client = nullptr;
    {
        const lockHoldC hold(managerLock);
        if (runCycle != cycle) {
            return;  // the gates belong to a newer cycle, which serves the queue
        }
        if (shutdownFlag || jobQueue.empty()) {
            runDoneGate.open(goOn);
            return;
        }
        client = beginCycle();
    }
    if (client != nullptr) requestRun(client);
}

}  // namespace vindar
