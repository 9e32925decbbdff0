// array_registry.cpp: accounting of every live array: which entry owns each temporary, the counters.
#include "host/array_registry.h"

#include <type_traits>

#include "host/array.h"
#include "host/entry_scope.h"

namespace zelmar {

// Made before any code runs and never torn down (it has nothing to tear down): a late counter read
// from another thread, or an array that dies in an exit handler, never meets a dead object.
static_assert(std::is_trivially_destructible_v<arrayRegistryC>);
constinit arrayRegistryC arrayRegistryC::registry;

namespace {

// The counters change on the host thread alone and are only read elsewhere, so a plain load and
// store keeps them exact. An increment with a locked instruction would be a full barrier at every
// array made and destroyed: twice for each field copied by a function of hundreds of ports.
void add(std::atomic<std::size_t>& counter, std::size_t amount) {
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

}  // namespace

void arrayRegistryC::created(zxArray* a) {
    add(live, 1);
    a->owner = ownerT::temporary;
    a->scope = nullptr;
    if (current) current->adopt(a);
}

void arrayRegistryC::detach(zxArray* a) {
    if (a->owner == ownerT::temporary && a->scope) {
        a->scope->release(a);
    } else if (a->owner == ownerT::persistent) {
        add(persistent, static_cast<std::size_t>(-1));
    }
    a->scope = nullptr;
}

void arrayRegistryC::destroyed(zxArray* a) {
    detach(a);
    add(live, static_cast<std::size_t>(-1));
}

void arrayRegistryC::makePersistent(zxArray* a) {
    // A contained array already lives with its container and a variable with the workspace.
    if (a->owner != ownerT::temporary) return;
    detach(a);
    a->owner = ownerT::persistent;
    add(persistent, 1);
}

void arrayRegistryC::contain(zxArray* a) {
    detach(a);
    a->owner = ownerT::contained;
}

void arrayRegistryC::toWorkspace(zxArray* a) {
    detach(a);
    a->owner = ownerT::workspace;
}

}  // namespace zelmar
