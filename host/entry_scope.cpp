// entry_scope.cpp: one entry into code on the host thread, owning the temporaries made while it runs.
#include "host/entry_scope.h"

#include <vector>

#include "host/array.h"
#include "host/array_registry.h"

namespace zelmar {

entryScopeC::entryScopeC() {
    auto& registry = arrayRegistryC::instance();
    parent = registry.current;
    registry.current = this;
}

entryScopeC::~entryScopeC() {
    auto& registry = arrayRegistryC::instance();
    // Destroying one temporary never destroys another (a temporary is in no container), but take a
    // copy anyway: destroyArray erases from the set.
    std::vector<zxArray*> doomed(temporaries.begin(), temporaries.end());
    for (zxArray* a : doomed) destroyArray(a);
    registry.current = parent;
}

void entryScopeC::handOut(zxArray* a) {
    if (a->owner != ownerT::temporary || a->scope != this) return;
    temporaries.erase(a);
    a->scope = parent;
    if (parent) parent->temporaries.insert(a);
}

}  // namespace zelmar
