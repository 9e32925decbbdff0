// One call in progress on a descriptor handle.
#include "platform/descriptor_call.h"

#include "platform/handle_table.h"

namespace win32 {

descriptorCallC::descriptorCallC(HANDLE handle, descriptorKindE kind) {
    handleTableC::withObject(handle, [&](const std::shared_ptr<kernelObjectC>& found) {
        descriptorC* d = found->asDescriptor();
        if (d == nullptr || d->kind() != kind) return;
        // Counted under the table's lock: a close that removes the handle after this point sees the
        // call and wakes it.
        d->callsInProgress.fetch_add(1);
        object = std::shared_ptr<descriptorC>(found, d);
    });
}

descriptorCallC::~descriptorCallC() {
    if (object) object->callsInProgress.fetch_sub(1);
}

}  // namespace win32
