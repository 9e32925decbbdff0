// The process-wide table that turns handle values into objects; values are handed out once, never reused.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/kernel_object.h"

namespace win32 {

// Any thread may call any of these. Each holds the table's lock only for the look-up itself, never
// across a blocking call; look-ups are O(1).
class handleTableC {
public:
    // Enters the object and answers its new handle value (never NULL, never INVALID_HANDLE_VALUE,
    // never a value answered before in this process).
    static HANDLE insert(std::shared_ptr<kernelObjectC> object);

    // The object of a live handle, or null.
    static std::shared_ptr<kernelObjectC> find(HANDLE handle);

    // Takes the handle out of the table and answers its object (null if the handle was not live).
    // The caller then calls handleClosed on it; CloseHandle and closesocket do exactly that.
    static std::shared_ptr<kernelObjectC> remove(HANDLE handle);

    // Runs f(object) under the table's lock when the handle is live; answers whether it was. For a
    // step that must not race with a close (descriptorCallC counts a call in progress this way). f
    // must be short and must not block or call back into the table.
    template <class F>
    static bool withObject(HANDLE handle, F&& f);

private:
    using visitor = void (*)(const std::shared_ptr<kernelObjectC>&, void*);
    static bool visit(HANDLE handle, visitor f, void* context);
};

template <class F>
bool handleTableC::withObject(HANDLE handle, F&& f) {
    return visit(
        handle,
        [](const std::shared_ptr<kernelObjectC>& object, void* context) {
            (*static_cast<std::remove_reference_t<F>*>(context))(object);
        },
        static_cast<void*>(&f));
}

}  // namespace win32
