// CreateEventA, SetEvent and ResetEvent; named events are shared within the process.
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/event_object.h"
#include "platform/handle_table.h"

namespace win32 {

namespace {

// Creates events and signals them through handles. The map holds weak references, so a name alone
// does not keep its event alive. The lock covers look-up and creation together, so two threads
// creating the same name get the same event.
struct namedEvents {
    std::mutex lock;
    std::unordered_map<std::string, std::weak_ptr<eventObjectC>> byName;
};

namedEvents& theNamedEvents() {
    static namedEvents* n = new namedEvents;  // never destroyed, like the handle table
    return *n;
}

// The shared pointer keeps the event alive during the caller's operation even if its handle is
// closed meanwhile. A handle to another kind of object fails the cast and counts as invalid.
std::shared_ptr<eventObjectC> findEvent(HANDLE handle) {
    auto event = std::dynamic_pointer_cast<eventObjectC>(handleTableC::find(handle));
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    try {
        if (name == nullptr || *name == '\0') {
            HANDLE handle = handleTableC::insert(std::make_shared<eventObjectC>(manualReset != FALSE, initialState != FALSE));
            SetLastError(ERROR_SUCCESS);
            return handle;
        }
        namedEvents& named = theNamedEvents();
        std::lock_guard<std::mutex> held(named.lock);
        // A new name gets an empty slot, which behaves like one whose event has died: lock() gives
        // null and a new event fills it.
        std::weak_ptr<eventObjectC>& slot = named.byName[name];
        if (auto existing = slot.lock()) {
            // As on Windows: the existing event, its reset mode and state unchanged.
            HANDLE handle = handleTableC::insert(existing);
            // Set after the insert, as the last error alone tells the caller that the event
            // already existed.
            SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
        auto event = std::make_shared<eventObjectC>(manualReset != FALSE, initialState != FALSE);
        slot = event;
        HANDLE handle = handleTableC::insert(std::move(event));
        SetLastError(ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL SetEvent(HANDLE handle) {
    auto event = findEvent(handle);
    if (!event) return FALSE;
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = findEvent(handle);
    if (!event) return FALSE;
    event->reset();
    return TRUE;
}

}  // namespace win32
