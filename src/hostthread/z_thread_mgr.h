// z_thread_mgr.h: zThreadMgrC, which hands jobs from server threads to Zelmar's own thread.
#ifndef VINDAR_HOSTTHREAD_Z_THREAD_MGR_H
#define VINDAR_HOSTTHREAD_Z_THREAD_MGR_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "hostthread/gate.h"
#include "platform/windows.h"
#include "sync/critical_section.h"
#include "zelmar.h"

namespace vindar {

// Every zex and zx operation must run on Zelmar's thread, but simulators ask for calls on connection
// threads. A connection thread hands its job to runInZ, which queues it and blocks; the callback
// (hostCallback, on Zelmar's thread) takes the queued jobs one after another, runs each and releases
// its submitter. One callback run keeps serving as long as new jobs arrive within pollWait of each
// other, so a burst of calls costs Zelmar one request.
//
// Who asks Zelmar for the run: the submitter that finds no run serving and none asked for asks
// itself (ztCallbackAdd may be called from any thread), so that a call to an idle host waits for
// one wake-up, Zelmar's, and not for the manager thread's as well. The manager thread keeps what
// must never stall: it repeats a request that Zelmar has not begun to serve within addWait (a busy
// host, a lost request), and it is what shutdown waits for. A run that ends with jobs still queued
// (its budget spent, or a job queued as it was ending) asks for the next run itself.
//
// Threads: the gateway constructs the object on Zelmar's thread, as part of the module's state, and it
// lives as long as the module; the listener (or pipe serving) thread of the active server calls start
// when it begins and shutdown when it ends; any number of connection threads call runInZ at once. The
// operations are class-wide: they reach the manager of the module (the one made last and still
// alive), so that a connection needs no pointer to it.
class zThreadMgrC {
public:
    // The timed waits of the hand-off, given to the manager when it is made.
    struct settingsC {
        // How long a requested run may take to begin before the request is repeated.
        std::uint32_t addWaitMs = 500;
        // How long a run waits for a further job before it ends.
        std::uint32_t pollWaitMs = 5;
        // Wall time after which a run ends at its next job end, even if work keeps coming, so that
        // Zelmar gets its thread back under continuous load.
        double runBudgetSeconds = 50;
    };

    // A job runs on Zelmar's thread and must not let an exception escape: it records its outcome in
    // what its argument points to, which the submitter reads once runInZ has returned.
    using jobFunctionT = void (*)(void* argument);
    // The shape of runInZ: what a client is given to run its call jobs on Zelmar's thread. The
    // server always hands it runInZ; the fuzzer's fast target, already on Zelmar's thread, runs the
    // job in place.
    // place: the submitter's waiting place for its job's end (null: it sleeps at once).
    using jobRunnerT = void (*)(jobFunctionT function, void* argument, waitPlaceC* place);

    zThreadMgrC();
    explicit zThreadMgrC(const settingsC& settings);
    ~zThreadMgrC();
    zThreadMgrC(const zThreadMgrC&) = delete;
    zThreadMgrC& operator=(const zThreadMgrC&) = delete;

    // Starts the manager thread. Allowed again after a shutdown; fails while started.
    static void start();
    // Releases every queued submitter with "zThreadMgrC::runInZ: shutdown in progress", lets a job
    // already taken by Zelmar finish, and waits for the manager thread to end.
    static void shutdown();
    // Runs function(argument) on Zelmar's thread and returns once it has run. Never call it on
    // Zelmar's thread itself: the job would wait for the thread that is waiting for it.
    // The submitter waits for its job as the wait rule allows place (wait_policy.h).
    static void runInZ(jobFunctionT function, void* argument, waitPlaceC* place = nullptr);

    // A connection that has been quiet for a while and now receives again expects to submit a job
    // shortly: where no run serves and none has been asked for, this asks Zelmar for one at once,
    // so that the host's wake-up, the dearest step of a call to an idle host, passes while the
    // connection is still reading the call rather than after it. The run watches for the job as it
    // would between two jobs, and a run that gets none ends as any run does. Does nothing while
    // a run serves or before start.
    static void expectJob();

    // Called by a job on Zelmar's thread: the run that serves it ends when the job is done, as if
    // its budget were spent, and Zelmar's thread goes back to the host. Jobs still queued get the
    // next run. Does nothing outside a run.
    static void endRunAfterJob();

    // How many jobs wait for Zelmar's thread now (not counting one that is running).
    static std::size_t queuedJobs();

private:
    // Lives on its submitter's stack for the length of runInZ; making one costs no allocation.
    struct jobRecord {
        jobFunctionT function;
        void* argument;
        gateC doneGate;
        jobRecord* next = nullptr;  // the queue's link, guarded by managerLock
    };
    // The queue of waiting jobs, linked through the records themselves, so that queueing a job never
    // allocates. Guarded by managerLock.
    struct jobQueueC {
        jobRecord* head = nullptr;
        jobRecord* tail = nullptr;
        std::size_t count = 0;

        bool empty() const { return head == nullptr; }
        std::size_t size() const { return count; }
        jobRecord* front() const { return head; }
        void push_back(jobRecord* job) {
            job->next = nullptr;
            (tail ? tail->next : head) = job;
            tail = job;
            ++count;
        }
        void pop_front() {
            head = head->next;
            if (head == nullptr) tail = nullptr;
            --count;
        }
    };

    // managerLock is held for a few instructions at a time, and the thread that wants it has usually
    // just been woken by its holder, which is about to leave it. Spinning that long is far cheaper
    // than sleeping and being woken once more; it is the spin count Windows itself gives such locks.
    static constexpr win32::DWORD lockSpinCount = 4000;

    // The gate values it opens with; jobUnwound is a job that unwound instead of returning: its
    // submitter must not wait forever, nor believe it ran.
    static constexpr gateValueE goOn = gateValueE::goOn;
    static constexpr gateValueE shuttingDown = gateValueE::shuttingDown;
    static constexpr gateValueE jobUnwound = gateValueE::jobUnwound;

    // Never started, started, shut down (and startable again).
    enum class stateE { neverStarted, started, shutDown };


    // The manager of the module, or null; the class-wide operations go to it.
    static zThreadMgrC* current();

    void reset();
    void startThis();
    void shutdownThis();
    void runThis(jobFunctionT function, void* argument, waitPlaceC* place);
    void expectThis();
    void managerLoop();
    void serveRun();
    // The end of a run of the given cycle: its check of the queue, and the next run if jobs wait.
    void endRun(std::uint64_t cycle) EXCLUDES(managerLock);
    static win32::DWORD WINAPI managerThread(win32::LPVOID manager);
    static void hostCallback(void* manager);
    // Begins a cycle: closes both run gates and notes the request as made now (or, while the manager
    // thread has not registered yet, as never made, which it then makes at once). The caller asks
    // Zelmar for the run, with the client handle it answers, once managerLock is gone.
    ztClient beginCycle() REQUIRES(managerLock);
    void requestRun(ztClient client);

    // Written by the listener thread, read by connection threads in runInZ.
    std::atomic<stateE> state{stateE::neverStarted};
    // Guarded by managerLock; atomic as well so that a read outside it can never be torn.
    std::atomic<bool> shutdownFlag{false};
    // Made with the manager (with lockSpinCount) and deleted with it.
    criticalSectionC managerLock{lockSpinCount};
    jobQueueC jobQueue GUARDED_BY(managerLock);
    gateC workGate;
    // Wakes of sleeping submitters that Zelmar's thread hands to submitters that spin meanwhile.
    deferredWakesC doneWakes;
    gateC runStartedGate;
    gateC runDoneGate;
    // Which cycle the run gates belong to; guarded by managerLock. A callback run keeps the number it
    // began in. A Zelmar function can stop and start the server from inside a call, so the run serving
    // that call may outlive its manager: once the number has moved on (reset, or a new cycle), that
    // run takes no more jobs and leaves the run gates, which now belong to the new cycle, alone.
    std::uint64_t runCycle GUARDED_BY(managerLock) = 0;
    win32::HANDLE managerHandle = nullptr;
    win32::DWORD managerId = 0;
    // The manager thread's handle for the callback service, registered when it begins; null until
    // then and after a reset.
    ztClient callbackClient GUARDED_BY(managerLock) = nullptr;
    // When the request of the cycle in progress was last made; the manager repeats it addWait later
    // if no run has begun by then.
    std::chrono::steady_clock::time_point requestedAt GUARDED_BY(managerLock){};
    // The manager thread sleeps on it between its looks at the request; shutdown opens it.
    gateC managerWake;
    // Zelmar's thread's waits for the next job, in every run of this manager: a simulator that
    // computes between its calls lets each run end, and a place that began afresh with each run
    // would watch for a job that comes milliseconds later, once a call. Only Zelmar's thread uses it.
    waitPlaceC nextJob;
    const settingsC settings;
    // The manager that was the module's before this one, given back when this one goes.
    zThreadMgrC* const previous;
    // Set by endRunAfterJob, taken by the run after each job; Zelmar's thread only.
    std::atomic<bool> runEndAsked{false};

};

}  // namespace vindar

#endif
