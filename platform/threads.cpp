// CreateThread and the calls on thread handles, on POSIX threads; WaitForSingleObject for every waitable handle.
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "platform/error_numbers.h"
#include "platform/handle_table.h"
#include "platform/thread_object.h"

namespace win32 {

namespace {

std::atomic<DWORD> nextThreadId{1000};
// 0 until the thread first asks; threads started here get theirs before they run.
thread_local DWORD currentThreadId = 0;

DWORD newThreadId() {
    DWORD id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return id != 0 ? id : nextThreadId.fetch_add(1, std::memory_order_relaxed);
}

struct startRecord {
    std::shared_ptr<threadObjectC> thread;  // keeps the object alive until the thread has signalled
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

extern "C" void* threadEntry(void* argument) {
    std::unique_ptr<startRecord> record(static_cast<startRecord*>(argument));
    currentThreadId = record->thread->id();
    DWORD code = record->start(record->parameter);
    record->thread->finished(code);
    return nullptr;
}

}  // namespace

DWORD GetCurrentThreadId() {
    if (currentThreadId == 0) currentThreadId = newThreadId();
    return currentThreadId;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (creationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::unique_ptr<startRecord> record;
    HANDLE handle;
    try {
        record.reset(new startRecord{std::make_shared<threadObjectC>(newThreadId()), start, parameter});
        handle = handleTableC::insert(record->thread);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const std::shared_ptr<threadObjectC>& thread = record->thread;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody joins: the end is signalled through the handle, and the handle may be closed at once.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        auto page = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
        auto least = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
        SIZE_T size = stackSize < least ? least : stackSize;
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, size);
    }
    // The id is stored before the thread runs, so that the thread may read it at once.
    if (threadId != nullptr) *threadId = thread->id();
    pthread_t posixThread;
    int failed = pthread_create(&posixThread, &attributes, threadEntry, record.get());
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        handleTableC::remove(handle);
        SetLastError(failed == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : systemErrorFromErrno(failed));
        return nullptr;
    }
    record.release();  // the thread owns it now
    return handle;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = std::dynamic_pointer_cast<threadObjectC>(handleTableC::find(handle));
    if (!thread || exitCode == nullptr) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = thread->exitCode();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // The wait holds its own reference: closing the handle meanwhile does not pull the object away.
    std::shared_ptr<kernelObjectC> object = handleTableC::find(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(milliseconds);
}

}  // namespace win32
