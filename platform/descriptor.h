// A kernel object backed by one POSIX descriptor: a socket, a pipe instance or a file.
#pragma once

#include <atomic>
#include <memory>

#include "platform/kernel_object.h"

namespace win32 {

enum class descriptorKindE { socket, pipe, file };

// The descriptor is released when the object dies, that is when its handle is closed and the last
// call in progress on it has returned; so a late close from one thread can never release a descriptor
// number that the system has meanwhile given to another connection.
class descriptorC : public kernelObjectC {
public:
    // Takes ownership of fd.
    descriptorC(int fd, descriptorKindE kind);
    ~descriptorC() override;

    int fd() const { return descriptor; }
    descriptorKindE kind() const { return descriptorKind; }

    // True once the handle has been closed: a call that then fails or returns nothing was woken by
    // the close, and reports that (WSAEINTR for a socket, as Windows does).
    bool isClosed() const { return closed.load(std::memory_order_acquire); }

    // Set by shutdown(SD_SEND or SD_BOTH): a send that then fails was refused by our own shutdown.
    std::atomic<bool> sendShutDown{false};

    // Marks the object closed and, when calls are in progress on it, shuts the socket down so that
    // each of them returns at once.
    void handleClosed() override;

    // A new object with a close-on-exec duplicate of the descriptor (inheritable if asked).
    std::shared_ptr<kernelObjectC> duplicate(bool inherit) override;

    descriptorC* asDescriptor() override { return this; }

private:
    friend class descriptorCallC;
    const int descriptor;
    const descriptorKindE descriptorKind;
    std::atomic<bool> closed{false};
    std::atomic<int> callsInProgress{0};
};

// Registers fd (the layer takes ownership, and makes it close-on-exec) as a new handle. Answers the
// handle, or INVALID_HANDLE_VALUE with ERROR_NOT_ENOUGH_MEMORY (fd is then closed).
HANDLE registerDescriptor(int fd, descriptorKindE kind);

}  // namespace win32
