// The defaults of a kernel object: not waitable, duplicated by sharing.
#include "platform/kernel_object.h"

namespace win32 {

DWORD kernelObjectC::wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

std::shared_ptr<kernelObjectC> kernelObjectC::duplicate(bool) {
    // Events and threads: the new handle names the same object.
    return shared_from_this();
}

}  // namespace win32
