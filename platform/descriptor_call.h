// One call in progress on a descriptor handle: keeps the descriptor alive and lets a close wake the call.
#pragma once

#include <memory>

#include "platform/descriptor.h"

namespace win32 {

// Construct one on the stack around every system call made through a handle:
//
//     descriptorCallC call(handle, descriptorKindE::socket);
//     if (!call) { WSASetLastError(WSAENOTSOCK); return SOCKET_ERROR; }
//     ssize_t n = ::recv(call.fd(), ...);
//
// The look-up and the count of calls in progress change together under the table's lock, so a
// close on another thread either happens first (the call fails to find the handle) or sees this call
// and wakes it.
class descriptorCallC {
public:
    descriptorCallC(HANDLE handle, descriptorKindE kind);
    ~descriptorCallC();
    descriptorCallC(const descriptorCallC&) = delete;
    descriptorCallC& operator=(const descriptorCallC&) = delete;

    // False when the handle is unknown, closed, or of another kind.
    explicit operator bool() const { return object != nullptr; }
    int fd() const { return object->fd(); }
    descriptorC& descriptor() const { return *object; }
    bool isClosed() const { return object->isClosed(); }

private:
    std::shared_ptr<descriptorC> object;
};

}  // namespace win32
