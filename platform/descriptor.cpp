// A kernel object backed by one POSIX descriptor; it is released only after the last call on it.
#include "platform/descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "platform/error_numbers.h"
#include "platform/handle_table.h"

namespace win32 {

descriptorC::descriptorC(int fd, descriptorKindE kind) : descriptor(fd), descriptorKind(kind) {}

descriptorC::~descriptorC() {
    // The last reference is gone: no call is in progress, and the handle has left the table.
    if (descriptor >= 0) ::close(descriptor);
}

void descriptorC::handleClosed() {
    closed.store(true, std::memory_order_release);
    // A call that is blocked, or about to block, would otherwise wait for good on a socket nobody can
    // reach any more. A shut-down socket makes every pending and later call on it return at once.
    // Without calls in progress there is nothing to wake, and the close itself does the rest.
    if (callsInProgress.load() > 0 && descriptorKind != descriptorKindE::file) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
}

std::shared_ptr<kernelObjectC> descriptorC::duplicate(bool inherit) {
    int copy = ::fcntl(descriptor, inherit ? F_DUPFD : F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        setSystemErrorFromErrno(errno);
        return nullptr;
    }
    try {
        auto object = std::make_shared<descriptorC>(copy, descriptorKind);
        object->sendShutDown.store(sendShutDown.load());
        return object;
    } catch (const std::bad_alloc&) {
        ::close(copy);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE registerDescriptor(int fd, descriptorKindE kind) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    try {
        return handleTableC::insert(std::make_shared<descriptorC>(fd, kind));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

}  // namespace win32
