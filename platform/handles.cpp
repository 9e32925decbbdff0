// CloseHandle, DuplicateHandle and the process pseudo handle, for every kind of handle.
#include <fcntl.h>

#include "platform/descriptor.h"
#include "platform/error_numbers.h"
#include "platform/handle_table.h"

namespace win32 {

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<kernelObjectC> object = handleTableC::remove(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->handleClosed();
    return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD,
                     BOOL inherit, DWORD options) {
    // There is only this process.
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (target == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (options & DUPLICATE_CLOSE_SOURCE) {
        // The object moves to a new value and the old one is retired: anyone still holding the old
        // value now fails cleanly instead of reaching the object. Calls in progress go on undisturbed,
        // since the object itself is not closed.
        std::shared_ptr<kernelObjectC> object = handleTableC::remove(source);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (descriptorC* d = object->asDescriptor()) {
            int flags = ::fcntl(d->fd(), F_GETFD);
            if (flags >= 0) ::fcntl(d->fd(), F_SETFD, inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC));
        }
        *target = handleTableC::insert(std::move(object));
        return TRUE;
    }
    std::shared_ptr<kernelObjectC> object = handleTableC::find(source);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<kernelObjectC> copy = object->duplicate(inherit != FALSE);
    if (!copy) return FALSE;
    *target = handleTableC::insert(std::move(copy));
    return TRUE;
}

}  // namespace win32
