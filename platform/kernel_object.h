// The base of everything a handle can name: threads, events, sockets, pipes and files.
#pragma once

#include <memory>

#include "platform/windows.h"

namespace win32 {

class descriptorC;

// Objects are shared: the handle table holds one reference per handle, and every call in progress
// holds one of its own, so an object lives until the last call on it has returned even when another
// thread has closed its handle meanwhile.
class kernelObjectC : public std::enable_shared_from_this<kernelObjectC> {
public:
    virtual ~kernelObjectC() = default;

    // The handle that named this object was closed (CloseHandle, closesocket). Runs on the closing
    // thread, after the handle has left the table, so no new call can reach the object through it.
    virtual void handleClosed() {}

    // WaitForSingleObject. The default is an object that cannot be waited on.
    virtual DWORD wait(DWORD milliseconds);

    // DuplicateHandle: the object the new handle names. By default the same object (events, threads);
    // descriptor-backed objects answer a new object with a descriptor of its own. Null with the last
    // error set on failure.
    virtual std::shared_ptr<kernelObjectC> duplicate(bool inherit);

    // The descriptor-backed part of this object, if it has one (sockets, pipes, files).
    virtual descriptorC* asDescriptor() { return nullptr; }
};

}  // namespace win32
